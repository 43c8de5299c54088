/*
 * Builds a condition on one column and tests records against it. The host's text is split into
 * values once, and each is converted to the column's stored form, so that a test compares stored
 * bytes directly. For each record the value is then fetched as a section, from the host's
 * callback, the column image or the record image, and judged by the operation. Whether a test
 * could be made and whether the record passes are reported apart, so a read error is not mistaken
 * for a refusal.
 */
#include "storage/access/value_filter.h"

#include <zunkit/char_class.h>

#include "foundation/key_patterns.h"
#include "foundation/keys.h"
#include "storage/columns/column_image.h"
#include "storage/record/image_reader.h"
#include "storage/record/value_contents.h"

namespace qmv {
namespace {

// ---- The condition

constexpr size_t kPackedYearLength = 2;
// A char, as the bytes of a std::string are, so that the two compare equal whether or not char is
// signed.
constexpr char kUnsetPart = '\xFF';

[[nodiscard]] bool IsOrdering(int32_t operation) { return operation != kFilterEqual && operation != kFilterNotEqual; }

// The text is parsed out of `key` before `key` is overwritten with the number. Only as many bytes
// as the column is wide are kept, which is the form of a stored value.
[[nodiscard]] bool ConvertNumber(const ValueFilter& filter, std::string& key) {
  const NumberType type = NumberTypeOf(filter.column.numberCode);
  ZKU_Number number{};
  if (!ZKF_InputNumber(key.data(), &number, type.decimals, type.kind, filter.charset)) return false;
  key.assign(reinterpret_cast<const char*>(&number), filter.column.width);
  return true;
}

// Parts that are left out sort last, which suits "after" and "up to" a period. "Before" and "from" need its beginning.
// A date without a year has none: it becomes the dummy key, which sorts after every date, so that every dated record
// lies before it and none from it on, as every dated record lies up to such a date and none after it.
void MoveToStartOfPeriod(std::string& date) {
  if (date[0] == kUnsetPart && date[1] == kUnsetPart) {
    date.assign(kPackedDateSize, kUnsetPart);
    return;
  }
  // Runs back from the last byte to the first part that is given, and never into the year. A year
  // and month alone thus get a day of 0 and sort before the days of that month; a gap in front of
  // a given part stays unset.
  for (size_t part = kPackedDateSize - 1; part >= kPackedYearLength && date[part] == kUnsetPart; --part) date[part] = 0;
}

[[nodiscard]] bool ConvertDate(ValueFilter& filter, std::string& key) {
  ZKS_Date date{};
  if (!ZKF_ParseDate(key.data(), 0, filter.charset, 0, &date)) return false;
  key.assign(kPackedDateSize, '\0');
  ZKF_ComposeDate(&date, reinterpret_cast<uint8_t*>(key.data()));

  const int32_t operation = filter.given.operation;
  if (operation == kFilterLess || operation == kFilterGreaterOrEqual) MoveToStartOfPeriod(key);
  // The year's low byte may be all ones in a year that is given.
  const bool isPartial = key[0] == kUnsetPart || key.find(kUnsetPart, kPackedYearLength) != std::string::npos;
  // Only "equal" and "not equal" take a partial date as a pattern, so that a year alone matches
  // any day in it. The flag belongs to the whole filter: one partial date has its other values
  // compared as patterns too.
  if (isPartial && !filter.given.noPattern && !IsOrdering(operation)) filter.isPattern = true;
  return true;
}

// Turns a value's text into its stored form.
[[nodiscard]] bool ConvertValue(ValueFilter& filter, std::string& key) {
  if (filter.column.type == ColumnType::kNumber) return ConvertNumber(filter, key);
  if (filter.column.type == ColumnType::kDate) return ConvertDate(filter, key);
  // Types other than NUMBER and DATE keep their text as it was given. Here too a single pattern
  // switches the comparison for all values of the filter.
  if (ClassifySearchText(key.c_str(), false, filter.charset) != 0) filter.isPattern = true;
  return true;
}

// Cuts the text at both marks. With "-" as the range mark and ";" as the value mark, "5-9;12"
// would give 5, which opens a range, then 9 and 12. An empty piece adds no value, and its mark is
// dropped with it.
[[nodiscard]] bool ConvertValues(ValueFilter& filter, std::string_view text) {
  constexpr char kMarks[] = {kFilterValueMark, kFilterRangeMark, '\0'};
  while (!text.empty()) {
    const size_t length = std::min(text.find_first_of(kMarks), text.size());
    if (length != 0) {
      const bool opensRange = length < text.size() && text[length] == kFilterRangeMark;
      filter.values.push_back({std::string(text.substr(0, length)), opensRange});
      if (!ConvertValue(filter, filter.values.back().key)) return false;
    }
    text.remove_prefix(std::min(length + 1, text.size()));
  }
  // A range mark behind the last value has no second bound, so that value stands for itself.
  if (!filter.values.empty()) filter.values.back().opensRange = false;
  return true;
}

// ---- The comparison

// Positive when the stored value sorts after the filter's. A text has its NUL behind it.
int Compare(const ValueFilter& filter, const void* stored, const FilterValue& value) {
  // A matching pattern answers 0 like an equal key, so the callers need not know which comparison
  // was made.
  const char* key = value.key.c_str();
  const auto* text = static_cast<const char*>(stored);
  switch (filter.column.type) {
    case ColumnType::kNumber:
      return FuncsOfKeyKind(KeyKindOfNumber(NumberTypeOf(filter.column.numberCode).kind)).compare(stored, key);
    case ColumnType::kDate:
      if (!filter.isPattern) return DateKeyCompare(stored, key);
      return MatchDatePattern(static_cast<const uint8_t*>(stored), AsBytes(value.key).data(), false);
    default:
      if (filter.isPattern) return MatchStringPattern(filter.charset, text, key, false);
      return filter.given.exact ? StringKeyCompare(text, key) : Z_CompareCaseStr(text, key, -1, filter.charset);
  }
}

// Looks at the first value alone; Passes has made sure that there is exactly one. The sign of the
// operation gives the direction: a stored 7 against a bound of 5 has a positive order and meets
// the operations above 0.
[[nodiscard]] bool IsInOrder(const ValueFilter& filter, const void* stored) {
  const FilterValue& bound = filter.values.front();
  const int32_t operation = filter.given.operation;
  const int order = Compare(filter, stored, bound);
  if (order == 0) return operation == kFilterLessOrEqual || operation == kFilterGreaterOrEqual;
  return (order > 0) == (operation > 0);
}

// The bounds of a range may come in either order.
[[nodiscard]] bool IsAmongValues(const ValueFilter& filter, const void* stored) {
  // Zero while no range is open. For 5 to 9, a stored 7 sorts after one bound and before the
  // other, so the signs differ and it lies within; 12 sorts after both. With the bounds swapped,
  // the signs still differ for 7.
  int orderToLowerBound = 0;
  for (const FilterValue& value : filter.values) {
    const int order = Compare(filter, stored, value);
    if (order == 0 || (orderToLowerBound != 0 && (orderToLowerBound < 0) != (order < 0))) return true;
    // Closing the range here keeps a value that follows it apart: with 5 to 9 and then 12, a
    // stored 10 is not taken as lying between 9 and 12.
    orderToLowerBound = value.opensRange ? order : 0;
  }
  return false;
}

// One matching value is enough. Values of fixed width are reached by index while the span stays
// whole; TakeText instead shortens the span, and each text is copied to get the NUL that Compare
// needs.
[[nodiscard]] bool AnyValueMatches(const ValueFilter& filter, const ImageSection& section) {
  const auto matches = IsOrdering(filter.given.operation) ? IsInOrder : IsAmongValues;
  ByteSpan values = section.values;
  for (uint32_t i = 0; i < section.count && !values.empty(); ++i) {
    if (HasFixedWidth(filter.column)) {
      if (matches(filter, &values[size_t{i} * filter.column.width])) return true;
    } else if (matches(filter, std::string(TakeText(values)).c_str())) {
      return true;
    }
  }
  return false;
}

[[nodiscard]] bool Passes(const ValueFilter& filter, const ImageSection& section) {
  const ZKS_ColumnEntry& column = filter.column;
  const bool negated = filter.given.operation == kFilterNotEqual;
  // An ordering needs one bound; with none or with several, no record passes.
  if (IsOrdering(filter.given.operation) && filter.values.size() != 1) return false;
  // Without filter values, "equal" asks for records that have no value and "not equal" for those
  // that have one. With filter values, a record without a value passes only "not equal".
  if (section.empty()) return filter.values.empty() != negated;
  const bool isDummy = HasFixedWidth(column) && IsDummyValue(section.values.first(column.width));
  if (filter.values.empty()) return isDummy != negated;
  // The negation covers only the match. A dummy value therefore fails against given values under
  // "equal" and "not equal" alike, and so does a column whose type is no key type.
  return IsKeyType(column.type) && !isDummy && AnyValueMatches(filter, section) != negated;
}

// ---- The record's value. Of a PHRASE, DOCUMENT or BIT column only the count matters.

enum class [[nodiscard]] Fetched{kFailed, kKnown, kAskRecordImage};

// A weight of 1 is one that indexing has not set, which in one storage mode it may also have set.
Fetched JudgeByWeight(const ZKS_DBStore& store, const void* weightBytes, ImageSection& section) {
  // Only the count is set: a weight of 0.5 gives 1, a weight of 0 gives 0. A weight of 1 also
  // gives 0, except in the mode where it is ambiguous and the record image has to decide.
  const auto weight = LoadLE<float>(weightBytes);
  if (weight == 1.0F && AddressLimit(store.data) == kAddressLimit29) return Fetched::kAskRecordImage;
  section.count = weight != 0.0F && weight != 1.0F;
  return Fetched::kKnown;
}

Fetched FetchFromHost(const ZKS_DBStore& store, const ValueFilter& filter, uint32_t recordID, ImageSection& section) {
  const void* values = nullptr;
  const int32_t count = filter.given.valueProc(filter.given.valueContext, recordID, &values);
  if (count < 0) return Fetched::kFailed;
  // The host's answer of no values is taken as knowledge that the record has none; the images are
  // not asked.
  if (count == 0 || !values) return Fetched::kKnown;
  const ColumnType type = filter.column.type;
  if (IsTextType(type)) return JudgeByWeight(store, values, section);

  size_t length = HasFixedWidth(filter.column) ? size_t{filter.column.width} * count : 0;
  // Texts lie one behind the other, each with its NUL: "ab" and "c" make 3 + 2 = 5 bytes. The
  // section refers to the host's memory without copying it, so that must last until the record is
  // judged.
  for (int32_t i = 0; type == ColumnType::kChar && i < count; ++i) {
    length += std::strlen(static_cast<const char*>(values) + length) + 1;
  }
  section.count = count;
  section.values = {static_cast<const uint8_t*>(values), length};
  return Fetched::kKnown;
}

Fetched FetchFromColumnImage(ZKS_DBStore& store, uint64_t position, uint32_t columnID, ImageSection& section) {
  const ZKS_ColumnEntry* column = FindColumnEntry(store.images.columns, columnID);
  // Neither case tells whether the record has a value, so the question passes on to the record
  // image.
  if (position == 0 || !column) return Fetched::kAskRecordImage;
  ByteSpan image;
  if (!ReadChunkWorkBuffer(store.images.headed.chunks, position, image)) return Fetched::kFailed;
  ImageFieldWalker fields(store.images.columns, image);
  while (const auto field = fields.Next()) {
    if (field->column != column) continue;
    if (!field->weight.empty()) return JudgeByWeight(store, field->weight.data(), section);
    // A text column is judged here by its weight alone; without one, the record image is asked.
    if (IsTextType(column->type)) break;
    section = field->section;
    if (field->present) section.count = 1;
    return Fetched::kKnown;
  }
  return Fetched::kAskRecordImage;
}

Fetched FetchFromRecordImage(ZKS_DBStore& store, const ZKS_RecordEntry& entry, uint32_t columnID,
                             ImageSection& section) {
  if (entry.position == 0) return Fetched::kKnown;
  ByteSpan image;
  if (!ReadChunkWorkBuffer(store.data.headed.chunks, entry.position, image)) return Fetched::kFailed;
  ImageWalker walker(store, image, entry.status);
  // Reaching the end without meeting the column means that the record has no value in it, which is
  // an answer; only a failed walk is an error.
  while (walker.Next()) {
    if (walker.column().columnID != columnID) continue;
    section = walker.section();
    break;
  }
  return walker.failed() ? Fetched::kFailed : Fetched::kKnown;
}

// Does not test whether the record is gone; the identifier walk hands in live ones. If the host's
// callback leaves the matter open, the record image is read directly, without trying the column
// image.
[[nodiscard]] bool FetchFilterValue(ZKS_DBStore& store, const ValueFilter& filter, uint32_t recordID, bool usesImages,
                                    ImageSection& section) {
  const uint32_t columnID = filter.column.columnID;
  Fetched fetched = filter.given.valueProc ? FetchFromHost(store, filter, recordID, section) : Fetched::kAskRecordImage;
  if (fetched != Fetched::kAskRecordImage) return fetched == Fetched::kKnown;
  ZKS_RecordEntry entry;
  if (!GetRecordEntry(store.index, recordID, entry)) return false;
  if (usesImages && !filter.given.valueProc)
    fetched = FetchFromColumnImage(store, entry.imagePosition, columnID, section);
  if (fetched == Fetched::kAskRecordImage) fetched = FetchFromRecordImage(store, entry, columnID, section);
  return fetched == Fetched::kKnown;
}

}  // namespace

[[nodiscard]] bool MakeValueFilter(ZKS_DBStore& store, const ZKS_DATAFlt& given, ValueFilter& filter) {
  if (!NeedDataFile(store)) return false;
  const ZKS_ColumnEntry* column = FindColumnEntry(store.data.columns, given.columnID);
  // An unknown column is no error. The filter stays as it was handed in, and an emptied one, with
  // column 0, lets every live record pass.
  if (!column) return true;
  ValueFilter made;
  made.given = given;
  // The text belongs to the caller and may not outlive the call; the converted values take its
  // place.
  made.given.valueText = nullptr;
  if (given.operation < kFilterLessOrEqual || given.operation > kFilterNotEqual) made.given.operation = kFilterNotEqual;
  made.column = *column;
  if (!GetDatabaseCharset(store, made.charset) || !ConvertValues(made, TextOrEmpty(given.valueText))) return false;
  // Assigned last, so a failed conversion leaves the caller's filter unchanged.
  filter = std::move(made);
  return true;
}

// On failure `passes` keeps the value it came with, so it counts only when the call returns true.
[[nodiscard]] bool TestRecordFilter(ZKS_DBStore& store, const ValueFilter& filter, uint32_t recordID, bool usesImages,
                                    bool& passes) {
  ImageSection section;
  if (!FetchFilterValue(store, filter, recordID, usesImages, section)) return false;
  passes = Passes(filter, section);
  return true;
}

}  // namespace qmv
