/*
 * Turns one column's section of a record image into an entry of the record set, in stored form or
 * as text. DeliverSection chooses the way: phrases are expanded when packed, fixed-width values
 * are printed and joined, and several texts are joined only when the style names a separator.
 * Whatever the way, the result ends in SetEntryText or SetEntryValue, except for a null phrase,
 * which only gets its flag.
 */
#include "storage/record/value_printing.h"

#include "storage/record/record_set.h"
#include "storage/record/value_contents.h"

namespace qmv {
namespace {

constexpr size_t kMaxPrintedValue = std::max<size_t>(kPrintedNumberSize, kDateTextSize);

// The print formats whose output is not ASCII.
constexpr uint16_t kFirstWordyDateFormat = 24;
constexpr uint16_t kLastWordyDateFormat = 33;
constexpr uint16_t kWordyNumberFormats[] = {0x500, 0x600, 0x700, 0x800, 0x900};

// Decides whether the printed text has to carry the style's text format. Dates are tested against
// a range, everything else against the list of number formats.
[[nodiscard]] bool IsWordyFormat(ColumnType type, uint16_t format) {
  if (type == ColumnType::kDate) return format >= kFirstWordyDateFormat && format <= kLastWordyDateFormat;
  return std::ranges::find(kWordyNumberFormats, format) != std::end(kWordyNumberFormats);
}

[[nodiscard]] bool IsAscii(std::string_view text) {
  return std::ranges::all_of(AsBytes(text), [](uint8_t byte) { return byte < 0x80; });
}

// The first entry for the column wins; a column without one prints in format 0.
uint16_t PrintFormatOf(const ValueStyle& style, uint32_t columnID) {
  const auto found = std::ranges::find(style.formats, columnID, &ColumnPrintFormat::columnID);
  return found == style.formats.end() ? 0 : static_cast<uint16_t>(found->format);
}

void AppendPrintedValue(std::string& text, const ZKS_ColumnEntry& column, ByteSpan value, uint32_t charset,
                        uint16_t format) {
  char printed[kMaxPrintedValue];
  // Keeps the append below defined even if the printing writes nothing.
  printed[0] = '\0';
  if (column.type == ColumnType::kDate) {
    ZKS_Date date;
    ZKF_DecomposeDate(value.data(), &date);
    ZKF_PrintDate(printed, &date, charset, format);
  } else {
    const NumberType type = NumberTypeOf(column.numberCode);
    ZKU_Number number{};
    // A value narrower than ZKU_Number fills only its first bytes, and the rest stay zero from the
    // initialisation.
    std::memcpy(&number, value.data(), std::min(value.size(), sizeof number));
    ZKF_PrintNumber(printed, &number, type.decimals, type.kind, charset, format);
  }
  text += printed;
}

[[nodiscard]] bool PrintValues(ZKS_DBStore& store, const ZKS_ColumnEntry& column, const ImageSection& section,
                               const ValueStyle& style, ZKS_DATAColumn& entry) {
  uint32_t charset = 0;
  if (!GetDatabaseCharset(store, charset)) return false;
  const uint16_t format = PrintFormatOf(style, column.columnID);
  // The explicit length keeps the NUL; built from the bare literal, the view would be empty.
  const std::string_view separator = style.separator.empty() ? std::string_view("\0", 1) : style.separator;
  std::string text;
  for (size_t i = 0; i < section.count; ++i) {
    if (i != 0) text += separator;
    // With a width of 4, the value at i = 2 is bytes 8 to 11.
    AppendPrintedValue(text, column, section.values.subspan(i * column.width, column.width), charset, format);
  }
  if (IsWordyFormat(column.type, format) || !IsAscii(separator)) entry.formatID = style.textFormatID;
  return SetEntryText(entry, text);
}

[[nodiscard]] bool JoinTexts(ByteSpan texts, std::string_view separator, ZKS_DATAColumn& entry) {
  // Taking the first text before the loop puts separators only between texts: a, b and c with ";"
  // give "a;b;c".
  std::string joined(TakeText(texts));
  while (!texts.empty()) joined.append(separator).append(TakeText(texts));
  return SetEntryText(entry, joined);
}

[[nodiscard]] bool DeliverPhrase(ZKS_DBStore& store, const ImageSection& section, ZKS_DATAColumn& entry) {
  if (section.phraseKind == kPhraseNull) {
    entry.isNull = 1;
    return true;
  }
  if (section.phraseKind == kPhrasePlain) return SetEntryValue(entry, section.values);
  ValueContent text = ValueContent::Of(section.values);
  CodecBlock room;
  // The expanded bytes live in `room`, so the entry must be set before this function returns.
  return ExpandColumnValue(store, text, room) && SetEntryValue(entry, text.bytes());
}

}  // namespace

[[nodiscard]] bool DeliverSection(ZKS_DBStore& store, const ZKS_ColumnEntry& column, const ImageSection& section,
                                  const ValueStyle& style, ZKS_DATARecord& set) {
  // Emptiness is tested first, because first() needs at least one whole value. A dummy in first
  // place means no entry at all, unlike a null phrase, which gets one.
  if (section.empty() || (HasFixedWidth(column) && IsDummyValue(section.values.first(column.width)))) return true;
  ZKS_DATAColumn& entry = AddSetEntry(set, column.columnID, FieldText(column.typeName));
  entry.hasSeveral = section.count > 1;
  if (column.type == ColumnType::kPhrase) {
    entry.formatID = style.textFormatID;
    return DeliverPhrase(store, section, entry);
  }
  if (!style.raw && HasFixedWidth(column)) return PrintValues(store, column, section, style, entry);
  if (!style.raw && entry.hasSeveral && !style.separator.empty()) {
    return JoinTexts(section.values, style.separator, entry);
  }
  return SetEntryValue(entry, section.values);
}

}  // namespace qmv
