// Tests of two-byte characters by their codes.

#include "lexman/char_tests.h"

#include "foundation/characters.h"

namespace qmv {
namespace {

// Both ends belong to the range: {316, 325} holds ten codes, one for each digit.
struct CodeRange {
  uint32_t first, last;

  [[nodiscard]] constexpr bool Has(uint32_t code) const { return code >= first && code <= last; }
};

// By zone code.
constexpr uint32_t kGBSentencePunct[] = {103, 301, 312, 327, 331};  // 。！，；？
// Row 3 of the grid is full-width ASCII, with the ASCII code less 0x20 as the cell: '.' is 0x2E,
// so cell 14 and code 314. The digits and letters below follow the same rule.
constexpr uint32_t kGBPoint = 314;
constexpr CodeRange kGBDigits = {316, 325};
constexpr CodeRange kGBCapitals = {333, 358};
constexpr CodeRange kGBSmallLetters = {365, 390};
// This ends in row 9, while the ideographs start at 1601. kOutsideGBGrid, 10000, is beyond every
// range and list here, so a character off the grid fails all the GB tests.
constexpr CodeRange kGBSymbols = {2, 979};

// By lead * 256 + trail.
constexpr uint32_t kBIG5SentencePunct[] = {0xA141, 0xA143, 0xA146, 0xA148, 0xA149,  // ，。；？！
                                           0xA14D, 0xA151, 0xA153, 0xA154};         // ﹐﹔﹖﹗
constexpr uint32_t kBIG5Point = 0xA14F;
constexpr CodeRange kBIG5Digits = {0xA2AF, 0xA2B8};
// The small letters run over into the next row.
constexpr CodeRange kBIG5CapitalsAToV = {0xA2CF, 0xA2E4};
// The capitals lie in one run, but are split where the small letters break, so that each part is
// lowered by one constant distance: 0x1A for A to V, 0x5B for W to Z.
constexpr CodeRange kBIG5CapitalsWToZ = {0xA2E5, 0xA2E8};
constexpr CodeRange kBIG5SmallAToV = {0xA2E9, 0xA2FE};
constexpr CodeRange kBIG5SmallWToZ = {0xA340, 0xA343};
constexpr CodeRange kBIG5Alnum[] = {kBIG5Digits, kBIG5CapitalsAToV, kBIG5CapitalsWToZ, kBIG5SmallAToV, kBIG5SmallWToZ};
// One range for each lead byte, so that codes between the rows, such as 0xA23F, stay out.
constexpr CodeRange kBIG5Symbols[] = {{0xA140, 0xA1FE}, {0xA240, 0xA2FE}, {0xA340, 0xA3BF}, {0xC6A1, 0xC6BE}};

// A tag's place is its number, so inserting or moving one renumbers those after it. The numbers
// must also stay below kNoAttribute, which is 'M' or 77.
constexpr std::string_view kAttributeTags[] = {
    "bh",  "bjw", "bm",  "bq",  "bu",  "cs",  "cy",    "cymc",  "dc1",   "dc2", "de1", "de2", "dh",  "dm",
    "emp", "fc1", "fc2", "fc3", "fc4", "fc5", "fc6",   "fc7",   "fw1",   "fw2", "ge",  "gt",  "hm1", "hm2",
    "hm3", "hx",  "hz",  "jc",  "jg",  "kg",  "lian1", "lian2", "liang", "mc",  "mcr", "md",  "mem", "nd1",
    "nd2", "qb1", "qb2", "qz",  "rm",  "sc",  "sj",    "tb",    "wd",    "xr1", "xr2", "xr3", "xs",  "yi",
    "yq",  "yw",  "zb",  "zc1", "zc2", "zc3", "zd",    "zh",    "zhe",   "zm"};
static_assert(std::size(kAttributeTags) == 66 && std::ranges::is_sorted(kAttributeTags));

// The casts matter where char is signed: without them a trail byte such as 0xAF would be extended
// with ones and overwrite the lead byte.
uint32_t BIG5Code(const char* character) {
  return static_cast<uint8_t>(character[0]) << 8 | static_cast<uint8_t>(character[1]);
}

void SetBIG5Code(char* character, uint32_t code) {
  character[0] = static_cast<char>(code >> 8);
  character[1] = static_cast<char>(code);
}

// Has the signature of GBZoneCode and BIG5Code, so that IsNumberOf can take any of the three as
// `codeOf`.
uint32_t ByteCode(const char* character) { return static_cast<uint8_t>(*character); }

[[nodiscard]] bool IsListed(uint32_t code, std::span<const uint32_t> codes) {
  return std::ranges::find(codes, code) != codes.end();
}

[[nodiscard]] bool IsWithin(uint32_t code, std::span<const CodeRange> ranges) {
  return std::ranges::any_of(ranges, [code](CodeRange range) { return range.Has(code); });
}

// Whether a text of `width` bytes a character is digits with at most one point.
[[nodiscard]] bool IsNumberOf(std::string_view text, size_t width, uint32_t (*codeOf)(const char*), CodeRange digits,
                              uint32_t point) {
  int points = 0;
  for (; text.size() >= width; text.remove_prefix(width)) {
    const uint32_t code = codeOf(text.data());
    // Only a point reaches the increment: "1.2" passes and "1.2.3" fails at its second point. A
    // lone point passes too.
    if (!digits.Has(code) && (code != point || ++points > 1)) return false;
  }
  // Bytes are left over when the length is no multiple of `width`: five bytes of two-byte
  // characters leave one, and the text is no number.
  return text.empty();
}

}  // namespace

[[nodiscard]] bool IsAsciiNumber(std::string_view text) { return IsNumberOf(text, 1, ByteCode, {'0', '9'}, '.'); }

[[nodiscard]] bool IsGBSentencePunct(const char* character) {
  return IsListed(GBZoneCode(character), kGBSentencePunct);
}

[[nodiscard]] bool IsGBFullWidthAlnum(const char* character) {
  const uint32_t code = GBZoneCode(character);
  return kGBDigits.Has(code) || kGBCapitals.Has(code) || kGBSmallLetters.Has(code);
}

[[nodiscard]] bool IsGBSymbol(const char* character) { return kGBSymbols.Has(GBZoneCode(character)); }

[[nodiscard]] bool IsGBFullWidthNumber(std::string_view text) {
  return IsNumberOf(text, 2, GBZoneCode, kGBDigits, kGBPoint);
}

void LowerGBFullWidth(char* text) {
  for (size_t length; (length = CharLength(text, kCharsetGB18030)) > 1; text += length) {
    // The distance is 32 cells, so only the trail byte changes: 0xC1 for A becomes 0xE1, still in
    // row 3. The second byte of a four-byte character is a digit, below the grid, so such a
    // character is left alone.
    if (kGBCapitals.Has(GBZoneCode(text))) text[1] += kGBSmallLetters.first - kGBCapitals.first;
  }
}

[[nodiscard]] bool IsBIG5SentencePunct(const char* character) {
  return IsListed(BIG5Code(character), kBIG5SentencePunct);
}
[[nodiscard]] bool IsBIG5FullWidthAlnum(const char* character) { return IsWithin(BIG5Code(character), kBIG5Alnum); }
[[nodiscard]] bool IsBIG5Symbol(const char* character) { return IsWithin(BIG5Code(character), kBIG5Symbols); }
[[nodiscard]] bool IsBIG5FullWidthNumber(std::string_view text) {
  return IsNumberOf(text, 2, BIG5Code, kBIG5Digits, kBIG5Point);
}

void LowerBIG5FullWidth(char* text) {
  // Testing both bytes ends the loop before a lone last byte, without reading past the NUL. A
  // single-byte character inside the text would shift the pairing of all that follows.
  for (; text[0] && text[1]; text += 2) {
    const uint32_t code = BIG5Code(text);
    // Both tests use the code as read, not as rewritten. V, 0xA2E4, becomes 0xA2FE in the same
    // row, but W, 0xA2E5, becomes 0xA340, which is why both bytes are written.
    if (kBIG5CapitalsAToV.Has(code)) SetBIG5Code(text, code - kBIG5CapitalsAToV.first + kBIG5SmallAToV.first);
    if (kBIG5CapitalsWToZ.Has(code)) SetBIG5Code(text, code - kBIG5CapitalsWToZ.first + kBIG5SmallWToZ.first);
  }
}

uint16_t LookupAttributeTag(std::string_view tag) {
  // The search gives the first tag not below the text, so equality must still be tested: "b" lands
  // on "bh" and is refused. "bh" itself gives 1 and "zm" 66.
  const auto* found = std::ranges::lower_bound(kAttributeTags, tag);
  if (found == std::end(kAttributeTags) || *found != tag) return kNoAttribute;
  return static_cast<uint16_t>(found - kAttributeTags + 1);
}

}  // namespace qmv
