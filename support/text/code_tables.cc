/*
 * Maps characters between Unicode and GB18030, BIG5 or a single-byte code page, and finds a set or
 * page by its name. The first request for a multibyte set builds its whole MultibyteTable through
 * an ICU converter, and the first request for a page fills the 128 entries of its upper half.
 * Later lookups read those static arrays without calling ICU. GB18030 codes beyond the basic plane
 * are not stored but computed from their ordinal. A 0 in a table means that there is no mapping,
 * so the lookups hand it on as it is.
 */
#include "text/code_tables.h"

#include <unicode/ucnv.h>
#include <zunkit/charset.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <span>

#include "kit/owned.h"
#include "text/characters.h"

namespace qmv {
namespace {

constexpr uint32_t kPlaneSize = 0x10000;
constexpr uint32_t kLastCodePoint = 0x10FFFF;
constexpr uint32_t kFirstTwoByteCode = 0x8140;

// GB18030's four-byte codes count upward in the digits lead, digit, lead, digit. The first so many stand for
// characters of the basic plane; from 90 30 81 30 on they are the other planes in order.
constexpr uint32_t kBasicFourByteCodes = 39420;
// It is the ordinal of 90 30 81 30: (0x90 - 0x81) * 10 * 126 * 10 = 189000.
constexpr uint32_t kFirstSupplementaryOrdinal = 189000;
constexpr uint32_t kLeads = 126, kFirstLead = 0x81;

// Reads the four bytes as a number of mixed radix, with 126 leads and 10 digits: 81 30 81 30 is 0,
// 81 30 82 30 is 10, 81 31 81 30 is 1260 and 82 30 81 30 is 12600.
constexpr uint32_t OrdinalOfCode(uint32_t code) {
  const auto byte = [&](int index) { return code >> (24 - 8 * index) & 0xFF; };
  return (((byte(0) - kFirstLead) * 10 + byte(1) - '0') * kLeads + byte(2) - kFirstLead) * 10 + byte(3) - '0';
}

// Undoes OrdinalOfCode place by place. For 189000 the first lead is 189000 / 12600 = 15, hence
// 0x90, and the other places are 0, giving 90 30 81 30.
constexpr uint32_t CodeOfOrdinal(uint32_t ordinal) {
  return (ordinal / (100 * kLeads) + kFirstLead) << 24 | (ordinal / (10 * kLeads) % 10 + '0') << 16 |
         (ordinal / 10 % kLeads + kFirstLead) << 8 | (ordinal % 10 + '0');
}

static_assert(OrdinalOfCode(0x90308130) == kFirstSupplementaryOrdinal);

using Converter = std::unique_ptr<UConverter, Closer<ucnv_close>>;

Converter OpenConverter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &status));
  // By default ICU puts a substitute in place of what it cannot map, and the tables would record
  // it as a real mapping. Stopping makes it an error, which Decode and Encode turn into 0. Once
  // `status` holds a failure, these calls do nothing.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  return converter;
}

char16_t Decode(const Converter& converter, uint32_t code, int length) {
  char bytes[sizeof code];
  for (int i = 0; i < length; ++i) bytes[i] = static_cast<char>(code >> 8 * (length - 1 - i));
  UChar units[sizeof code];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t count = ucnv_toUChars(converter.get(), units, std::size(units), bytes, length, &status);
  // Exactly one UTF-16 unit is accepted, since a table entry holds no more; an incomplete sequence
  // or a surrogate pair counts as unmapped.
  return U_SUCCESS(status) && count == 1 ? units[0] : 0;
}

uint32_t Encode(const Converter& converter, char16_t unit) {
  char bytes[kCharBufferSize];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_fromUChars(converter.get(), bytes, sizeof bytes, &unit, 1, &status);
  // One-byte results are dropped, so a code in the table has at least two bytes. Z_UnicodeToLocal
  // relies on this when it derives the length.
  if (U_FAILURE(status) || length < 2) return 0;
  uint32_t code = 0;
  for (const char byte : std::span(bytes, length)) code = code << 8 | static_cast<uint8_t>(byte);
  return code;
}

// A table takes about 470 KB, too much for a careless local variable; TableOf keeps the instances
// in static storage.
struct MultibyteTable {
  char16_t fromTwoBytes[kPlaneSize] = {};
  char16_t fromFourBytes[kBasicFourByteCodes] = {};
  uint32_t toCode[kPlaneSize] = {};

  explicit MultibyteTable(const char* name) {
    const Converter converter = OpenConverter(name);
    for (uint32_t code = kFirstTwoByteCode; code < kPlaneSize; ++code) fromTwoBytes[code] = Decode(converter, code, 2);
    // The four-byte codes are filled from the Unicode side, as the encoder names the code of each
    // unit. ASCII is left out and stays 0.
    for (uint32_t unit = kAsciiEnd; unit < kPlaneSize; ++unit) {
      const uint32_t code = toCode[unit] = Encode(converter, static_cast<char16_t>(unit));
      // The first test must come first, because the ordinal is meaningful only for a four-byte
      // code. U+0080 encodes as 81 30 81 30 and so fills entry 0.
      if (code >= kPlaneSize && OrdinalOfCode(code) < kBasicFourByteCodes) fromFourBytes[OrdinalOfCode(code)] = unit;
    }
  }
};

// A function-local static is built once even if several threads arrive together, and a set that is
// not used costs nothing. Any charset but BIG5 gets the GB18030 table.
const MultibyteTable& TableOf(uint32_t charset) {
  if (charset == kCharsetBIG5) {
    static const MultibyteTable big5("windows-950");
    return big5;
  }
  static const MultibyteTable gb18030("gb18030");
  return gb18030;
}

// A charsub is the page's customary number.
struct CodePage {
  uint32_t charsub;
  const char* name;
};

// Where a number occurs twice, the search by number stops at the first row, so that row names the
// converter; the later one, such as "latin1", only adds a name to recognise. Keep this order.
constexpr CodePage kCodePages[] = {
    {437, "ibm437"},        {850, "ibm850"},        {866, "ibm866"},        {874, "windows-874"},
    {874, "tis-620"},       {1250, "windows-1250"}, {1251, "windows-1251"}, {1252, "windows-1252"},
    {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "windows-1255"}, {1256, "windows-1256"},
    {1257, "windows-1257"}, {1258, "windows-1258"}, {20866, "koi8-r"},      {21866, "koi8-u"},
    {28591, "iso-8859-1"},  {28591, "latin1"},      {28592, "iso-8859-2"},  {28593, "iso-8859-3"},
    {28594, "iso-8859-4"},  {28595, "iso-8859-5"},  {28596, "iso-8859-6"},  {28597, "iso-8859-7"},
    {28598, "iso-8859-8"},  {28599, "iso-8859-9"},  {28603, "iso-8859-13"}, {28605, "iso-8859-15"},
};

struct CharsetName {
  uint32_t charset;
  const char* name;
};

constexpr CharsetName kCharsetNames[] = {
    {kCharsetGB18030, "gb18030"}, {kCharsetGB18030, "gb2312"}, {kCharsetGB18030, "gbk"}, {kCharsetGB18030, "cp936"},
    {kCharsetGB18030, "euc-cn"},  {kCharsetBIG5, "big5"},      {kCharsetBIG5, "cp950"},  {kCharsetUTF8, "utf-8"},
};

// The code points of the bytes from 0x80 on; empty for an unknown page.
std::span<const char16_t> UpperHalfOf(uint32_t charsub) {
  static std::array<char16_t, kAsciiEnd> halves[std::size(kCodePages)];
  // One flag per row means that only the page asked for is converted, while other threads wanting
  // the same page wait until it is full. Being static, the arrays outlive the spans returned.
  static std::once_flag filled[std::size(kCodePages)];
  const CodePage* page = std::ranges::find(kCodePages, charsub, &CodePage::charsub);
  if (page == std::end(kCodePages)) return {};
  auto& half = halves[page - kCodePages];
  std::call_once(filled[page - kCodePages], [&] {
    const Converter converter = OpenConverter(page->name);
    for (uint32_t i = 0; i < half.size(); ++i) half[i] = Decode(converter, kAsciiEnd + i, 1);
  });
  return half;
}

}  // namespace

uint32_t MultibyteToUnicode(uint32_t code, uint32_t charset) {
  if (code < kPlaneSize) return TableOf(charset).fromTwoBytes[code];
  const uint32_t ordinal = OrdinalOfCode(code);
  // Ordinals from 39420 to 188999 match neither this test nor the last one and give 0.
  if (ordinal < kBasicFourByteCodes) return TableOf(charset).fromFourBytes[ordinal];
  // For an ordinal below the supplementary start this subtraction wraps around, so the result
  // counts only after the test on the next line. 90 30 81 30 gives U+10000.
  const uint32_t codePoint = ordinal - kFirstSupplementaryOrdinal + kPlaneSize;
  return ordinal >= kFirstSupplementaryOrdinal && codePoint <= kLastCodePoint ? codePoint : 0;
}

uint32_t UnicodeToMultibyte(uint32_t codePoint, uint32_t charset) {
  if (codePoint < kPlaneSize) return TableOf(charset).toCode[codePoint];
  if (charset != kCharsetGB18030 || codePoint > kLastCodePoint) return 0;
  return CodeOfOrdinal(codePoint - kPlaneSize + kFirstSupplementaryOrdinal);
}

uint32_t CodePageToUnicode(uint8_t byte, uint32_t charsub) {
  const std::span<const char16_t> half = UpperHalfOf(charsub);
  // The byte must be 0x80 or higher, because it is turned into an index by subtracting 0x80;
  // callers deal with ASCII beforehand.
  return half.empty() ? 0 : half[byte - kAsciiEnd];
}

uint8_t UnicodeToCodePage(uint32_t codePoint, uint32_t charsub) {
  const std::span<const char16_t> half = UpperHalfOf(charsub);
  // The position gives the byte: in page 1251 U+0410 is entry 64, hence 0x80 + 64 = 0xC0. The code
  // point must not be 0, which marks unmapped entries.
  const auto found = std::ranges::find(half, codePoint);
  return found == half.end() ? 0 : static_cast<uint8_t>(kAsciiEnd + (found - half.begin()));
}

}  // namespace qmv

// A code page is reported by the return value with `*charset` set to kCharsetNone, a multibyte set
// by `*charset` with a return of 0. An unknown name also returns 0 but leaves `*charset` alone, so
// the caller should set it beforehand to notice this.
Z_NODISCARD uint32_t Z_RecogniseCharsub(const char* name, uint32_t* charset) {
  // ICU compares names without regard to case, blanks, quotes and hyphens.
  for (const auto& page : qmv::kCodePages) {
    if (ucnv_compareNames(name, page.name) != 0) continue;
    *charset = kCharsetNone;
    return page.charsub;
  }
  for (const auto& known : qmv::kCharsetNames) {
    if (ucnv_compareNames(name, known.name) == 0) *charset = known.charset;
  }
  return 0;
}
