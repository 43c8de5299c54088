// A term is stemmed word by word; the connectors between its words stay as they are.

#include "lexparse/stem/stemmer.h"

#include <zunkit/char_class.h>

#include <cstring>
#include <new>

#include "kit/ascii.h"
#include "lexparse/lexical_sign.h"
#include "lexparse/scan/scan_signs.h"
#include "lexparse/stem/porter.h"
#include "lexparse/stem/snowball.h"

namespace qmv {
namespace {

constexpr uint8_t kNoStemming = kLastStemLanguage + 1;
constexpr size_t kMaxStemBytes = kTermTextSize - 1;
constexpr size_t kMaxWordChars = kTermTextSize;
// Characters beyond this one part words, like connectors.
constexpr int32_t kLastStemmedChar = 0xFFFF;
constexpr size_t kMaxStemmedCharBytes = 3;

[[nodiscard]] bool IsAscii(char byte) { return static_cast<uint8_t>(byte) < 0x80; }

[[nodiscard]] bool UsesSuffixRules(const ZKS_LEXENV& env, const char* term) {
  if (env.stemLanguage != kStemAutomatic || env.sign >= kSignSnowballEnglish) return false;
  return env.sign < kSignUnicodeScanner || IsAscii(*term);
}

uint8_t LanguageOfScript(const char* term, uint32_t charset) {
  constexpr struct {
    int32_t first, last;
    uint8_t language;
  } kRanges[] = {{0, 0x36F, kStemEnglish}, {0x1E00, 0x1EFF, kStemEnglish}, {0x400, 0x52F, kStemRussian}};
  const int32_t codePoint = IsAscii(*term) ? *term : Z_LocalToUnicode(term, nullptr, charset);
  for (const auto& range : kRanges) {
    if (codePoint >= range.first && codePoint <= range.last) return range.language;
  }
  return kNoStemming;
}

[[nodiscard]] constexpr bool IsBreakByte(char byte, bool isQuery) {
  switch (byte) {
    case '#':
    case '&':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '_': return true;
    case '%':
    case '?': return !isQuery;
    default: return false;
  }
}

// The letters up to the next break, lower-cased, in UTF-8.
struct StemWord {
  char bytes[kMaxWordChars * kMaxStemmedCharBytes + kCharBufferSize];
  size_t length = 0;
  size_t breakLength = 0;  // of what ended it; 0 at the end of the term
};

// In a query the '%' that ends a word is no part of it, so that "connections%" finds what "connect%" does.
[[nodiscard]] bool IsTrailingWildcard(const char* at) {
  at += std::strspn(at, "%");
  return *at == '\0' || IsBreakByte(*at, true);
}

// Reads a word and moves `at` to its break. False when it is too long to be one.
[[nodiscard]] bool ReadWord(const ZKS_LEXENV& env, const char*& at, StemWord& word) {
  bool hasPercent = false;
  for (size_t chars = 0; *at != '\0'; ++chars) {
    uint32_t length = 1;
    const int32_t small = IsAscii(*at) ? AsciiLower(*at) : Z_ToLowerUnicode(at, env.charset, &length);
    const bool endsWithWildcard = *at == '%' && chars > 0 && !hasPercent && IsTrailingWildcard(at);
    if (small < 0 || small > kLastStemmedChar || endsWithWildcard || IsBreakByte(*at, env.phraseMode != 0)) {
      word.breakLength = length;
      break;
    }
    if (chars == kMaxWordChars) return false;
    if (IsAscii(*at)) {
      word.bytes[word.length++] = static_cast<char>(small);
    } else {
      word.length += Z_UnicodeToUTF8(small, word.bytes + word.length);
    }
    hasPercent |= *at == '%';
    at += length;
  }
  return true;
}

struct StemmedTerm {
  char bytes[kMaxStemBytes];
  size_t length = 0;
  bool isFull = false;

  void Append(const char* character, size_t size) {
    isFull |= length + size > kMaxStemBytes;
    for (size_t i = 0; i < size && !isFull; ++i) bytes[length++] = character[i];
  }
};

// False when the character set lacks one of the stem's letters.
[[nodiscard]] bool AppendStem(StemmedTerm& out, std::string_view stem, uint32_t charset) {
  for (uint32_t length; !stem.empty() && !out.isFull; stem.remove_prefix(length)) {
    length = Z_CharLength(stem.data(), stem.size(), kCharsetUTF8);
    if (length == 1 || charset == kCharsetUTF8) {
      out.Append(stem.data(), length);
      continue;
    }
    char local[kCharBufferSize];
    const uint32_t localLength = Z_UnicodeToLocal(Z_UTF8ToUnicode(stem.data(), nullptr), local, charset);
    if (localLength == 0) return false;
    out.Append(local, localLength);
  }
  return true;
}

enum class Outcome { kStemmed, kOnlyLowerCase, kLeaveAlone };

// Stems the word at `at` into `out`, followed by the break that ends it, and moves `at` past both. kStemmed when the
// term goes on.
Outcome StemNextWord(const ZKS_LEXENV& env, SnowballStemmers& stemmers, uint8_t language, const char*& at,
                     StemmedTerm& out) {
  StemWord word;
  if (!ReadWord(env, at, word)) return Outcome::kOnlyLowerCase;
  if (word.length > 0) {
    const auto stem = SnowballStem(stemmers, language, {word.bytes, word.length});
    if (!stem) return Outcome::kOnlyLowerCase;
    if (!AppendStem(out, *stem, env.charset)) return Outcome::kLeaveAlone;
  }
  out.Append(at, word.breakLength);
  at += word.breakLength;
  return Outcome::kStemmed;
}

Outcome StemWords(ZKS_LEXENV& env, uint8_t language, char* term) {
  if (!env.stemmer) env.stemmer = new (std::nothrow) SnowballStemmers;
  if (!env.stemmer) return Outcome::kOnlyLowerCase;
  auto& stemmers = *static_cast<SnowballStemmers*>(env.stemmer);
  env.stemmerLanguage = language;

  StemmedTerm out;
  const char* at = term;
  while (*at != '\0' && !out.isFull) {
    const Outcome outcome = StemNextWord(env, stemmers, language, at, out);
    if (outcome != Outcome::kStemmed) return outcome;
  }
  if (out.length == 0 || term + out.length > at) return Outcome::kOnlyLowerCase;
  std::memcpy(term, out.bytes, out.length);
  term[out.length] = '\0';
  return Outcome::kStemmed;
}

}  // namespace

bool StemTerm(ZKS_LEXENV& env, char* term) {
  if (env.sign < kSignJoiningScanners) return StemWordPorter(term);
  if (UsesSuffixRules(env, term)) {
    StemTextPorter(term);
    return true;
  }
  const uint8_t language = env.stemLanguage == kStemAutomatic ? LanguageOfScript(term, env.charset) : env.stemLanguage;
  const Outcome outcome = language > kLastStemLanguage ? Outcome::kOnlyLowerCase : StemWords(env, language, term);
  if (outcome == Outcome::kOnlyLowerCase) Z_ToLowerStr(term, -1, env.charset);
  return outcome == Outcome::kStemmed;
}

void CloseStemmer(ZKS_LEXENV& env) {
  delete static_cast<SnowballStemmers*>(env.stemmer);
  env.stemmer = nullptr;
  env.stemmerLanguage = kStemAutomatic;
}

}  // namespace qmv
