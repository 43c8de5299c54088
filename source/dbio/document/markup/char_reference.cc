#include "document/markup/char_reference.h"

#include <zunkit/charset.h>

#include <algorithm>

#include "kit/ascii.h"
#include "kit/failure.h"

namespace qmv {
namespace {

constexpr uint32_t kMaxCodePoint = 0x10FFFF;
constexpr uint32_t kFirstSurrogate = 0xD800, kLastSurrogate = 0xDFFF;
constexpr uint32_t kFirstNonAscii = 0x80;
constexpr uint32_t kNoBreakSpace = 0xA0;  // also where the controls of 0x80 to 0x9F end
constexpr size_t kMaxNameTaken = 31;
constexpr char kNoCharacter[] = "\x7F";

struct NamedReference {
  std::string_view name;
  uint32_t codePoint;
  uint16_t second;
  bool isExtended;
};

constexpr NamedReference Base(std::string_view name, uint32_t codePoint) { return {name, codePoint, 0, false}; }
constexpr NamedReference Iso(std::string_view name, uint32_t codePoint, uint16_t second = 0) {
  return {name, codePoint, second, true};
}

constexpr NamedReference kNames[] = {
#include "document/markup/reference_names.inc"
};
static_assert(std::ranges::is_sorted(kNames, {}, &NamedReference::name));

struct StandIn {
  uint32_t codePoint;
  std::string_view text;
};

constexpr StandIn kStandIns[] = {
    {0xA6, "|"},   {0xAB, "<"},    {0xAC, "~"},    {0xAD, "-"},    {0xB4, "`"},
    {0xBB, ">"},   {0xF7, "/"},    {0x2018, "'"},  {0x2019, "'"},  {0x2039, "<"},
    {0x203A, ">"}, {0x2260, "!="}, {0x2261, "=="}, {0x2264, "<="}, {0x2265, ">="},
};

// `text` starts with '#'.
CharReference DecodeNumber(std::string_view text) {
  const bool isHex = text.size() > 1 && AsciiLower(text[1]) == 'x';
  const int radix = isHex ? 16 : 10;
  size_t length = isHex ? 2 : 1;
  uint32_t value = 0;
  for (; length < text.size(); ++length) {
    const int digit = HexDigitValue(text[length]);
    if (digit < 0 || digit >= radix) break;
    value = value * radix + digit;
    if (value > kMaxCodePoint) return {};
  }
  if (value == 0) return {};
  return {.codePoint = value, .consumed = length + text.substr(length).starts_with(';')};
}

CharReference FindName(std::string_view name, bool extended, size_t consumed) {
  const NamedReference* row = std::ranges::lower_bound(kNames, name, {}, &NamedReference::name);
  if (row == std::end(kNames) || row->name != name || (row->isExtended && !extended)) return {};
  return {row->codePoint, row->second, consumed};
}

CharReference DecodeName(std::string_view text, bool extended) {
  if (text.ends_with(';')) {
    while (text.ends_with(';')) text.remove_suffix(1);
    return FindName(text, extended, text.size() + 1);
  }
  for (; !text.empty(); text.remove_suffix(1)) {
    if (const CharReference found = FindName(text, extended, text.size()); found.codePoint) return found;
  }
  return {};
}

// Empty when the page lacks the character. That is no failure of the filter, which writes a stand-in instead.
std::string InCodePage(uint32_t codePoint, uint32_t codePage) {
  char bytes[kCharBufferSize];
  Z_UnicodeToUTF8(codePoint, bytes);
  const ErrorLock unchanged;
  const int32_t length = Z_RevertCharsub(bytes, kCharsetUTF8, codePage, sizeof bytes, 0);
  return length > 0 ? std::string(bytes, length) : std::string();
}

// Empty when the set, or the single-byte code page if there is one, lacks the character. A reference to a control
// between 0x80 and 0x9F, which no page shows, is the page's own byte of that number: pages of the Windows code pages
// write their dashes and quotes so (`&#150;` for a dash), and so have their indexes. Half of a surrogate pair is no
// character, and would be bytes that no UTF-8 text may hold.
std::string LocalText(uint32_t codePoint, uint32_t charset, uint32_t codePage) {
  if (codePoint >= kFirstSurrogate && codePoint <= kLastSurrogate) return {};
  if (codePage && codePoint >= kFirstNonAscii && codePoint < kNoBreakSpace) {
    return std::string(1, static_cast<char>(codePoint));
  }
  if (codePage) return InCodePage(codePoint, codePage);
  char bytes[kCharBufferSize];
  return std::string(bytes, Z_UnicodeToLocal(codePoint, bytes, charset));
}

}  // namespace

std::string_view ReferenceNameAt(std::string_view text) {
  const auto end = std::ranges::find_if_not(text, [](char byte) { return IsAsciiAlnum(byte) || byte == '#'; });
  return text.substr(0, end - text.begin() + (end != text.end() && *end == ';'));
}

CharReference DecodeCharReference(std::string_view text, bool extended) {
  return text.starts_with('#') ? DecodeNumber(text) : DecodeName(text.substr(0, kMaxNameTaken), extended);
}

[[nodiscard]] bool DependsOnCharset(const CharReference& reference) {
  return reference.second || (reference.codePoint >= kFirstNonAscii && reference.codePoint != kNoBreakSpace);
}

std::string CharReferenceText(const CharReference& reference, uint32_t charset, uint32_t codePage) {
  const uint32_t codePoint = reference.codePoint;
  if (reference.second) {
    const std::string first = LocalText(codePoint, charset, codePage);
    const std::string second = LocalText(reference.second, charset, codePage);
    return first.empty() || second.empty() ? kNoCharacter : first + second;
  }
  if (codePoint == kNoBreakSpace) return " ";
  if (codePoint < kFirstNonAscii) return std::string(1, static_cast<char>(codePoint));

  // The Chinese sets take the stand-in even where they have the character.
  const std::string local = LocalText(codePoint, charset, codePage);
  if (local.empty() || charset == kCharsetGB18030 || charset == kCharsetBIG5) {
    const StandIn* standIn = std::ranges::find(kStandIns, codePoint, &StandIn::codePoint);
    if (standIn != std::end(kStandIns)) return std::string(standIn->text);
  }
  return local.empty() ? kNoCharacter : local;
}

}  // namespace qmv
