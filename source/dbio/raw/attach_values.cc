/*
 * Brings named values into the value lists of a descriptor's column controls. AttachRawValue finds
 * the control by a rule that depends on the input kind, gives the value the column's identity and
 * hands it to the text or the plain path, which trims it and settles repeats. AttachInputValue
 * puts a check for NULs in front of that. Ownership travels with the RawValuePtr, so a value that
 * no control takes is freed on the way out. CountRecordBytes works beside this and watches the
 * size of the record.
 */
#include "raw/attach_values.h"

#include <algorithm>

#include <zunkit/char_class.h>
#include <zunkit/text.h>

#include "foundation/column_type.h"
#include "foundation/errors.h"
#include "kit/ascii.h"
#include "raw/column_controls.h"
#include "raw/record_head.h"
#include "raw/refusals.h"

namespace qmv {
namespace {

using Trimmer = decltype(Z_GetValidStrOffset);

[[nodiscard]] ZKS_RawColumnCtrl* FindControlByTag(ZKS_RAWDesc& raw, const char* tag) {
  // A tag that is not a number becomes 0, an identifier that FindControlById does not find.
  if (raw.inputKind == kInputIdentiStd) return FindControlById(raw, WholeNumber(tag).value_or(0));
  const bool byOrdinal = raw.inputKind == kInputSimpleStd || raw.inputKind == kInputSequence ||
                         raw.inputKind == kInputFullText || (raw.inputKind == kInputISO2709 && !raw.namizeISO2709Field);
  if (!byOrdinal) return FindControlByName(raw, tag);
  // A column that is listed twice has only one control.
  const std::optional<uint32_t> ordinal = WholeNumber(tag, 1, std::min(raw.listedCount, raw.controlCount));
  // Tags count from 1 and controls from 0, so tag 2 gives controls[1].
  return ordinal ? &raw.controls[*ordinal - 1] : nullptr;
}

[[nodiscard]] bool TakeValueWithoutColumn(ZKS_RAWDesc& raw, const ZKS_RawColumnData& value) {
  if (!EqualsNoCase(value.name, kDocumentNumberColumn)) {
    // An unknown name is an error only while noSequence is set, and even then "*" passes.
    // Otherwise the value is dropped and the call succeeds.
    return !raw.noSequence || std::string_view(value.name) == "*" || Fail(kErrUnknownTag, value.name);
  }
  const std::string_view text = RawValueText(value);
  const std::optional<uint32_t> number = WholeNumber(text.substr(0, TrimAscii(text).size()));
  if (number && raw.record) raw.record->documentNumber = *number;
  return number || Fail(kErrUnknownTag, value.name);
}

// The part of the value that `trimmer` finds meaningful; empty when there is none.
std::string_view MeaningfulPart(const ZKS_RawColumnData& value, Trimmer trimmer) {
  const std::string_view text = RawValueText(value);
  int32_t length = 0;
  // A value's length is within its room, which fits an int.
  const int32_t offset = trimmer(text.data(), static_cast<int32_t>(text.size()), &length);
  return offset < 0 ? "" : text.substr(offset, length);
}

void CutTo(ZKS_RawColumnData& value, std::string_view part) {
  // The part usually lies inside the value's own buffer, so the two ranges may overlap. For "  abc
  // " the three letters move from offset 2 to 0, the NUL goes to offset 3 and the length becomes
  // 4, as it counts the NUL.
  std::memmove(value.data, part.data(), part.size());
  value.data[part.size()] = '\0';
  value.length = static_cast<uint32_t>(part.size() + 1);
}

void AttachBlankValue(ZKS_RAWDesc& raw, ZKS_RawColumnCtrl& control, RawValuePtr value) {
  // A blank value is kept only as the first of its column; it does not join values that are
  // already there.
  if (raw.keepEmpty && !control.values) AppendControlValue(raw, control, std::move(value));
}

// CHAR, DATE, NUMBER and BIT. A column of one value keeps its first.
void AttachPlainValue(ZKS_RAWDesc& raw, ZKS_RawColumnCtrl& control, RawValuePtr value) {
  const bool isBit = ColumnTypeOf(control.column) == ColumnType::kBit;
  // Such bytes are attached as they came, since trimming would take some of them for blanks or for
  // an end.
  const bool isBinary = isBit && raw.inputKind == kInputTransport && !IsTextKindFormat(value->formatName);
  if (!isBinary) {
    const std::string_view part = MeaningfulPart(*value, isBit ? Z_GetValidLineOffset : Z_GetValidStrOffset);
    if (part.empty()) return AttachBlankValue(raw, control, std::move(value));
    CutTo(*value, part);
  }
  // For a column of one value, a later value is freed here without an error.
  if (!control.values || control.column.multiValue) AppendControlValue(raw, control, std::move(value));
}

[[nodiscard]] bool HasRawColumnAttrs(const ZKS_RawColumnData& value) {
  return value.formatName[0] || value.storageName[0];
}

[[nodiscard]] bool SameRawColumnAttrs(const ZKS_RAWDesc& raw, const ZKS_RawColumnData& one,
                                      const ZKS_RawColumnData& other) {
  return Z_CompareCaseStr(one.formatName, other.formatName, -1, raw.inputCharset) == 0 &&
         Z_CompareCaseStr(one.storageName, other.storageName, -1, raw.inputCharset) == 0;
}

// A PHRASE column keeps only the new value; a DOCUMENT column also the one before it.
void DropEarlierValues(ZKS_RAWDesc& raw, ZKS_RawColumnCtrl& control) {
  if (ColumnTypeOf(control.column) == ColumnType::kPhrase) {
    // The returned owner is let go at once, and the earlier values with it.
    DetachControlValues(raw, control);
    return;
  }
  while (control.values != control.lastValue) Z_MemFree(std::exchange(control.values, control.values->next));
}

// Whether `value` may follow the text values that the control holds.
[[nodiscard]] bool AdmitRepeatedText(ZKS_RAWDesc& raw, ZKS_RawColumnCtrl& control, const ZKS_RawColumnData& value) {
  if (raw.checkTextIterative == kRepeatKeepsLast) {
    DropEarlierValues(raw, control);
    return true;
  }
  if (raw.checkTextIterative == kRepeatRefused) return Fail(kErrRepeatedColumn, value.name);
  // Plain texts may repeat freely in the remaining mode; a document format or reference in the
  // column ends that.
  if (!control.hasDocumentFormat) return true;
  // The value is refused either way, and the loop only picks the error: mixed attributes if an
  // earlier value differs in format or storage name, otherwise a repeated column.
  for (const ZKS_RawColumnData* earlier = control.values; earlier; earlier = earlier->next) {
    if (!SameRawColumnAttrs(raw, *earlier, value)) return Fail(kErrMixedAttributes, value.name);
  }
  return Fail(kErrRepeatedColumn, value.name);
}

// PHRASE and DOCUMENT.
[[nodiscard]] bool AttachTextValue(ZKS_RAWDesc& raw, ZKS_RawColumnCtrl& control, RawValuePtr value) {
  if (IsPlainTextFormat(value->formatName)) {
    // With the name cleared, plain text no longer counts as having a format in the checks below.
    value->formatName[0] = '\0';
    const std::string_view part = MeaningfulPart(*value, Z_GetValidLineOffset);
    // A blank text leaves before the repeat rules, so it neither pushes out an earlier value nor
    // causes a refusal.
    if (part.empty()) {
      AttachBlankValue(raw, control, std::move(value));
      return true;
    }
    // With keepTextActual the text is attached untrimmed, although it was judged by its trimmed
    // part.
    if (!raw.keepTextActual) CutTo(*value, part);
  }
  if (ColumnTypeOf(control.column) == ColumnType::kPhrase) {
    if (HasRawColumnAttrs(*value)) return Fail(kErrPhraseAttributes, value->name);
  } else if (value->formatName[0] || IsDocumentReference(*value)) {
    // Set before AdmitRepeatedText asks for it, so a new value with a format is caught even when
    // the earlier ones are plain text.
    control.hasDocumentFormat = 1;
  }
  if (control.values && !AdmitRepeatedText(raw, control, *value)) return false;
  AppendControlValue(raw, control, std::move(value));
  return true;
}

// Whether text stands behind a NUL of the value. Where only NULs and blanks trail the text, nothing is lost at the
// first NUL: the text ends there anyway.
[[nodiscard]] bool HidesTextBehindNul(std::string_view text) {
  const size_t nul = text.find('\0');
  // "ab", NUL, blank, NUL hides nothing; "ab", NUL, "c" does.
  return nul != text.npos &&
         std::ranges::any_of(text.substr(nul), [](char byte) { return byte != '\0' && !IsAsciiSpace(byte); });
}

}  // namespace

[[nodiscard]] bool AttachRawValue(ZKS_RAWDesc& raw, RawValuePtr value) {
  if (!value) return false;
  // The index is built with the first value and again after a change to the controls has cleared
  // it.
  if (!raw.controlIndex) BuildColumnCtrlIndex(raw);
  ZKS_RawColumnCtrl* control = FindControlByTag(raw, value->name);
  if (!control) return TakeValueWithoutColumn(raw, *value);
  // A value for a column that is not in use is dropped, and the call succeeds.
  if (!control->inUse) return true;

  value->columnId = control->column.columnId;
  value->attribute = control->column.valueCheck;
  // The column's own name replaces the tag, so the refusals further on name the column.
  std::ranges::copy(control->column.columnName, value->name);
  if (IsTextType(ColumnTypeOf(control->column))) return AttachTextValue(raw, *control, std::move(value));
  AttachPlainValue(raw, *control, std::move(value));
  return true;
}

[[nodiscard]] bool AttachInputValue(ZKS_RAWDesc& raw, RawValuePtr value) {
  // A null value also goes this way, and AttachRawValue turns it into the failure.
  if (!value || !HidesTextBehindNul(RawValueText(*value))) return AttachRawValue(raw, std::move(value));
  if (!raw.controlIndex) BuildColumnCtrlIndex(raw);
  const ZKS_RawColumnCtrl* control = FindControlByTag(raw, value->name);
  // Hidden text matters only where the value would be kept. Without a control in use,
  // AttachRawValue handles it like other such values.
  return control && control->inUse ? Fail(kErrNulInText, value->name) : AttachRawValue(raw, std::move(value));
}

[[nodiscard]] bool CountRecordBytes(ZKS_RAWDesc& raw, size_t size) {
  // Adds in 64 bits and stops at the top instead of wrapping: 4,294,967,290 plus 10 gives
  // 4,294,967,295.
  raw.recordSize = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{raw.recordSize} + size, UINT32_MAX));
  // Reaching the limit is already too much: with a limit of 1000, 990 plus 10 fails. Clearing
  // checksSize then lets later calls for the record succeed while they go on counting.
  if (!raw.checksSize || raw.recordSize < raw.recordSizeLimit) return true;
  raw.checksSize = 0;
  return Fail(kErrRecordTooLarge);
}

}  // namespace qmv

// A value given without a descriptor is freed, as every value that is not attached.
ZKF_NODISCARD int ZKF_AddRawColumnsData(ZKS_RAWDesc* raw, ZKS_RawColumnData** value) {
  if (!value) return qmv::RefuseCall(qmv::RawCall::kAddValue, 0);
  // The caller's pointer is emptied before the descriptor is checked, so ownership has passed even
  // if the call is refused.
  qmv::RawValuePtr taken(std::exchange(*value, nullptr));
  if (!raw) return qmv::RefuseCall(qmv::RawCall::kAddValue, 0);

  // An empty pointer is a success here, unlike in AttachRawValue.
  return !taken || qmv::AttachRawValue(*raw, std::move(taken));
}
