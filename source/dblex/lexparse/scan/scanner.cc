// The choice of a scanner, a short cut for the commonest tokens, and the cut to the length of a term.

#include "lexparse/scan/scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/characters.h"
#include "kit/bytes.h"
#include "lexparse/lexical_sign.h"
#include "lexparse/scan/scan_signs.h"
#include "lexparse/scan/token_cursor.h"

namespace qmv {
namespace {

constexpr uint64_t EachByte(uint8_t byte) { return byte * uint64_t{0x0101010101010101}; }
constexpr uint64_t kCaseBits = EachByte('a' - 'A');
constexpr uint64_t kTopBits = EachByte(0x80);

// How many of eight bytes, from the lowest, are ASCII letters.
uint32_t CountLeadingLetters(uint64_t bytes) {
  const uint64_t small = (bytes | kCaseBits) & ~kTopBits;
  const uint64_t fromA = small + EachByte(0x80 - 'a');
  const uint64_t pastZ = small + EachByte(0x80 - 'z' - 1);
  return std::countr_zero((~fromA | pastZ | bytes) & kTopBits) / 8;
}

// How many of eight bytes, from the lowest, are ASCII digits.
uint32_t CountLeadingDigits(uint64_t bytes) {
  const uint64_t low = bytes & ~kTopBits;
  const uint64_t fromZero = low + EachByte(0x80 - '0');
  const uint64_t pastNine = low + EachByte(0x80 - '9' - 1);
  return std::countr_zero((~fromZero | pastNine | bytes) & kTopBits) / 8;
}

// The bytes at which a word of letters ends, whatever follows them; and those at which a word of digits does, which
// a comma or colon may go on with digit groups or a time.
constexpr std::array<bool, 256> EndingBytes(std::string_view joining) {
  std::array<bool, 256> table = {};
  for (int byte = 0; byte <= '~'; ++byte) table[byte] = !IsAsciiAlnum(byte);
  for (const char join : joining) table[static_cast<uint8_t>(join)] = false;
  return table;
}
constexpr std::array<bool, 256> kEndsLetters = EndingBytes(".+%?#&-/_"), kEndsDigits = EndingBytes(".+%?#&-/_,:");

[[nodiscard]] bool EndsLetters(char byte) { return kEndsLetters[static_cast<uint8_t>(byte)]; }
[[nodiscard]] bool EndsDigits(char byte) { return kEndsDigits[static_cast<uint8_t>(byte)]; }

// The type of each mark that is a token by itself, whatever follows it; kTokenNone for all other bytes.
constexpr std::array<uint8_t, 256> kLoneMarkTypes = [] {
  std::array<uint8_t, 256> table = {};
  for (char byte = ' '; byte <= '~'; ++byte) table[byte] = IsAsciiPunct(byte) ? TypeOfSymbol(byte) : kTokenNone;
  for (const char special : std::string_view("%?&!$")) table[special] = kTokenNone;
  return table;
}();

constexpr uint32_t kStep = sizeof(uint64_t), kLongest = 2 * kStep;

// The lowest `count` of eight bytes, all ones. The text of a token is stored in whole words, NULs after its end, so
// that the node it becomes reads those words back as they were stored, which the processor forwards from its stores.
constexpr uint64_t LowBytes(uint32_t count) { return count >= kStep ? ~uint64_t{0} : (uint64_t{1} << 8 * count) - 1; }
// A space, the word, and two bytes that tell whether it has ended.
constexpr uint32_t kCommonTokenReach = 1 + kLongest + 2;

// The length of the word of letters, or else of digits, that `word` begins with, if nothing that follows it can
// join it; else 0. A point joins a word only when a letter or digit follows it.
uint32_t PlainWordLength(const char* word) {
  const auto head = LoadLE<uint64_t>(word), tail = LoadLE<uint64_t>(word + kStep);
  const auto lengthOf = [&](auto count) { return count(head) == kStep ? kStep + count(tail) : count(head); };
  const auto endsAt = [&](uint32_t length, bool (*ends)(char)) {
    return ends(word[length]) || (word[length] == '.' && EndsLetters(word[length + 1])) ? length : 0;
  };
  if (const uint32_t letters = lengthOf(CountLeadingLetters)) return endsAt(letters, EndsLetters);
  const uint32_t digits = lengthOf(CountLeadingDigits);
  return digits ? endsAt(digits, EndsDigits) : 0;
}

// Most of a Western text is punctuation and short words of letters or digits, with one space or line feed between them.
// For these this gives what ScanUnicodeToken would, eight bytes at a time; for anything else 0. `cursor` has at least
// kCommonTokenReach readable bytes; those past the text are NULs, which end a word as the text's end does.
uint32_t ScanCommonToken(ZKS_TokenDesc& token, char* text, const ZKS_LEXENV& env, const char* cursor) {
  const uint32_t lead = (cursor[0] == ' ') | (cursor[0] == '\n');
  const char first = cursor[lead];
  if (const uint32_t type = kLoneMarkTypes[static_cast<uint8_t>(first)]) {
    if (env.phraseMode && first == '\\') return 0;  // may escape the next byte
    // The mark and its NUL, in one word.
    StoreLE<uint64_t>(text, static_cast<uint8_t>(first));
    token.type = type;
    token.skipped = token.lead = lead;
    token.commaFlag = first == ',';
    token.punctFlag = 1;
    return 1;
  }

  const char* const word = cursor + lead;
  const uint32_t length = PlainWordLength(word);
  if (length == 0) return 0;

  const auto head = LoadLE<uint64_t>(word), tail = LoadLE<uint64_t>(word + kStep);
  const uint64_t lowering = env.keepCase ? 0 : kCaseBits;
  StoreLE<uint64_t>(text, (head | lowering) & LowBytes(length));
  StoreLE<uint64_t>(text + kStep, (tail | lowering) & LowBytes(length - std::min(length, kStep)));
  text[kLongest] = '\0';  // past both words, so only a word of kLongest bytes needs it
  token.type = kTokenWord;
  token.skipped = token.lead = lead;
  return length;
}

}  // namespace

uint32_t ScanToken(ZKS_TokenDesc& token, char* text, ZKS_LEXENV& env) {
  token = {};
  if (env.remaining == 0) return TokenCursor{token, env, text}.Finish(kTokenEnd);
  if (env.sign >= kSignUnicodeScanner || env.charset == kCharsetUTF8) {
    // The last tokens of every text are read from a copy that is long enough.
    char padded[kCommonTokenReach];
    const char* cursor = env.cursor;
    if (env.remaining < kCommonTokenReach) {
      std::memcpy(padded, cursor, env.remaining);
      std::memset(padded + env.remaining, 0, kCommonTokenReach - env.remaining);
      cursor = padded;
    }
    const uint32_t length = ScanCommonToken(token, text, env, cursor);
    return length ? length : ScanUnicodeToken(token, text, env);
  }
  return env.sign >= kSignJoiningScanners ? ScanJoiningToken(token, text, env) : ScanPlainToken(token, text, env);
}

uint32_t CutLongToken(char* text, uint32_t length, ZKS_LEXENV& env, ZKS_TokenDesc* token) {
  if (env.maxTermLength == 0) env.maxTermLength = MaxTermLength(env.sign);
  const auto kept = static_cast<uint32_t>(CutToChars({text, length}, env.maxTermLength - 1, env.charset).size());
  if (token) token->skipped += length - kept;
  text[kept] = '\0';
  return kept;
}

}  // namespace qmv
