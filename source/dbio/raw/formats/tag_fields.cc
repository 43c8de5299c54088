// No delimiter here can be a trail byte in any character set, so the texts are scanned byte by byte.

#include "raw/formats/tag_fields.h"

#include <string>

#include "foundation/errors.h"
#include "kit/ascii.h"
#include "kit/failure.h"
#include "raw/record_head.h"

namespace qmv {
namespace {

[[nodiscard]] constexpr bool IsFieldSeparator(int c) { return c == ',' || c == ';' || IsAsciiSpace(c); }

// Cuts the leading run of bytes that pass `test` off `text` and returns it. The run may be empty,
// and it is a view into the caller's text, not a copy.
template <typename Test>
std::string_view TakeWhile(std::string_view& text, Test test) {
  const std::string_view taken = text.substr(0, std::ranges::find_if_not(text, test) - text.begin());
  text.remove_prefix(taken.size());
  return taken;
}

// Goes to the next field; false when there is none.
[[nodiscard]] bool SkipSeparators(std::string_view& text) {
  TakeWhile(text, IsFieldSeparator);
  return !text.empty();
}

// Takes a name and its '='. Empty when they are not there.
std::string_view TakeFieldName(std::string_view& text) {
  // Blanks may stand before the '='. Where it is missing, the letters are used up all the same, so
  // callers give up on the text then.
  const std::string_view name = TakeWhile(text, IsAsciiLetter);
  TakeWhile(text, IsAsciiSpace);
  if (!text.starts_with('=')) return "";
  text.remove_prefix(1);
  return name;
}

std::string_view TakeFieldValue(std::string_view& text) {
  TakeWhile(text, IsAsciiSpace);
  return TakeWhile(text, [](char c) { return !IsFieldSeparator(c); });
}

[[nodiscard]] bool TakeNumber(std::string_view& text, uint32_t& field) {
  const std::optional<uint32_t> number = WholeNumber(TakeWhile(text, IsAsciiDigit));
  field = number.value_or(field);
  return number.has_value();
}

[[nodiscard]] bool TakeTextInto(std::string_view& text, std::span<char> field) {
  const std::string_view value = TakeFieldValue(text);
  // One byte stays free for the closing NUL: a field of 8 bytes takes 7 characters, and a longer
  // value is refused, not cut.
  if (value.size() >= field.size()) return false;
  SetFieldText(field, value);
  return true;
}

[[nodiscard]] bool TakeHeaderField(ZKS_RAWDesc& raw, std::string_view& text) {
  switch (HeadFieldNamed(TakeFieldName(text))) {
    case HeadField::kDocumentNumber: return TakeNumber(text, raw.record->documentNumber);
    case HeadField::kSecurityCode: return TakeNumber(text, raw.record->securityCode);
    case HeadField::kPassword: return TakeTextInto(text, raw.record->password);
    case HeadField::kGroup: {
      // The view ends inside the header, without a NUL of its own, so it is copied to get a C
      // string.
      const std::string group(TakeFieldValue(text));
      return !group.empty() && ZKF_GetRawGroupCrypt(&raw, group.c_str());
    }
    case HeadField::kNone: break;
  }
  return false;
}

[[nodiscard]] bool TakeTagAttribute(ZKS_RAWDesc& raw, std::string_view& text) {
  const std::string_view name = TakeFieldName(text);
  if (EqualsNoCase(name, "FMT") || EqualsNoCase(name, "Format")) return TakeTextInto(text, raw.pendingFormat);
  if (EqualsNoCase(name, "STG") || EqualsNoCase(name, "Storage")) return TakeTextInto(text, raw.pendingStorage);
  return false;
}

}  // namespace

[[nodiscard]] std::optional<std::string_view> ParseColumnTagAttrs(ZKS_RAWDesc& raw, std::string_view tag) {
  // Clears what an earlier tag left, so that a tag without attributes does not inherit its format
  // or storage.
  raw.pendingFormat[0] = raw.pendingStorage[0] = '\0';
  // The name ends at a blank or '='. A tag that is only FMT=TEXT thus leaves '=TEXT', which has no
  // attribute name and is refused.
  const std::string_view name = TakeWhile(tag, [](char c) { return c != '=' && !IsAsciiSpace(c); });
  while (SkipSeparators(tag)) {
    const std::string_view attribute = tag;
    if (TakeTagAttribute(raw, tag)) continue;
    Fail(kErrBadTagAttribute, std::string(attribute));
    return std::nullopt;
  }
  return name;
}

[[nodiscard]] bool ParseRecordHeader(ZKS_RAWDesc& raw, std::string_view header) {
  // Works on a copy of the view, so that a failure can report the whole header. Fields before the
  // bad one have been stored by then.
  for (std::string_view rest = header; SkipSeparators(rest);) {
    if (!TakeHeaderField(raw, rest)) return FailRecordHeader(header);
  }
  IgnoreRecordCryptIfAsked(raw);
  return true;
}

// The text ends up in the load error file.
bool FailRecordHeader(std::string_view header) {
  std::string shown;
  // Goes word by word, not field by field, since the header may be broken before its password. A
  // password's name, '=' and blanks are kept, and its value up to the next separator becomes
  // '***'; an empty value gets no stars.
  while (!header.empty()) {
    shown += TakeWhile(header, [](char c) { return !IsAsciiLetter(c); });
    const std::string_view word = TakeWhile(header, IsAsciiLetter);
    shown += word;
    if (HeadFieldNamed(word) != HeadField::kPassword) continue;
    shown += TakeWhile(header, [](char c) { return c == '=' || IsAsciiSpace(c); });
    if (!TakeFieldValue(header).empty()) shown += "***";
  }
  return Fail(kErrBadRecordHeader, shown);
}

}  // namespace qmv
