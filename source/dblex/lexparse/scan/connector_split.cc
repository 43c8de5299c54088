// The token's connector decides whether a word is split at all; it is then split at every connector it holds.

#include "lexparse/scan/connector_split.h"

#include <string_view>

#include "lexparse/lexical_sign.h"
#include "lexparse/scan/scan_signs.h"
#include "lexparse/scan/text_char.h"
#include "lexparse/scan/token_cursor.h"

namespace qmv {
namespace {

// All but the point, which has rules of its own.
[[nodiscard]] constexpr bool IsConnector(char byte) {
  return std::string_view("#%&,-/:?_").find(byte) != std::string_view::npos;
}

[[nodiscard]] bool KeepsPoints(const ZKS_LEXENV& env) {
  return env.connectorMode < 0 || (env.connectorMode > 0 && env.sign >= kSignWholeDottedWords);
}

[[nodiscard]] bool MaySplit(std::string_view word, const ZKS_LEXENV& env, char connector) {
  if (env.sign < kSignSplitInIndex) return env.phraseMode && IsWildcardByte(connector);
  const bool heedsMode = env.sign >= kSignHashConnector;
  switch (connector) {
    case '%':
    case ',':
    case ':':
    case '?': return true;
    case '#': return heedsMode && env.connectorMode <= 0;
    case '&':
    case '-':
    case '/':
    case '_': return !heedsMode || env.connectorMode <= 0;
    case '.': return env.dotSplit || (!KeepsPoints(env) && (env.sign >= kSignDecimalParts || !IsAsciiNumber(word)));
    default: return false;
  }
}

struct Walk {
  const ZKS_LEXENV& env;
  const char* at;
  const char* const end;
  bool partIsDigits = true;
  char lastSplit = '\0';

  // The early signs see only bytes.
  TextChar CharAt(const char* where) const {
    return ReadTextChar(where, end, env.sign >= kSignUnicodeScanner ? env.charset : uint32_t{kCharsetNone});
  }
};

// Whether the point at hand is the only one of a number.
[[nodiscard]] bool IsDecimalPoint(const Walk& walk) {
  const uint16_t sign = walk.env.sign;
  if (sign < kSignDecimalParts || !walk.partIsDigits) return false;
  if (sign >= kSignSplitVersions && walk.lastSplit == '.') return false;
  const char* next = walk.at + 1;
  for (TextChar digit; (digit = walk.CharAt(next)).kind == kCharDigital;) next += digit.length;
  return next == walk.end || IsConnector(*next);
}

[[nodiscard]] bool IsSplitPoint(const Walk& walk) {
  const ZKS_LEXENV& env = walk.env;
  const char byte = *walk.at;
  if (byte == '.') {
    if (!env.dotSplit && (KeepsPoints(env) || IsDecimalPoint(walk))) return false;
  } else if (!IsConnector(byte) || (IsWildcardByte(byte) && env.phraseMode && env.sign >= kSignInnerWildcards)) {
    return false;
  }
  const TextChar next = walk.CharAt(walk.at + 1);
  return !next.IsWide() || next.IsAlnum();
}

}  // namespace

uint32_t SplitAtConnectors(char* text, const ZKS_LEXENV& env, uint8_t connector) {
  const size_t length = std::strlen(text);
  if (!MaySplit({text, length}, env, static_cast<char>(connector))) return 0;

  // The word moves up by its own length. The parts grow by at most a byte for each byte, so they never catch up.
  const char* const word = static_cast<char*>(std::memcpy(text + length, text, length));
  char* out = text;
  for (Walk walk = {env, word, word + length}; walk.at < walk.end;) {
    const TextChar character = walk.CharAt(walk.at);
    if (character.IsAlnum() || !IsSplitPoint(walk)) {
      walk.partIsDigits &= character.kind == kCharDigital || *walk.at == '.';
      for (uint32_t i = 0; i < character.length; ++i) *out++ = *walk.at++;
      continue;
    }
    walk.lastSplit = *walk.at++;
    walk.partIsDigits = true;
    if (out > text && out[-1] != '\0') *out++ = '\0';
    *out++ = walk.lastSplit;
    if (walk.at < walk.end) *out++ = '\0';
  }
  *out = '\0';
  return out == text + length ? 0 : static_cast<uint32_t>(out - text);
}

}  // namespace qmv
