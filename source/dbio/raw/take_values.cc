// Taking a record's values from the column controls: joined, and converted to the database's character set.

#include <zunkit/charset.h>

#include <string>

#include "foundation/column_type.h"
#include "kit/ascii.h"
#include "raw/column_controls.h"
#include "raw/refusals.h"

namespace qmv {
namespace {

[[nodiscard]] RawValuePtr TakeFirst(RawValuePtr& chain) {
  RawValuePtr first = std::move(chain);
  chain.reset(std::exchange(first->next, nullptr));
  return first;
}

// The values stay apart. References, and values of any other format than plain text, stay as they are.
[[nodiscard]] RawValuePtr ConvertEachValue(const ZKS_RAWDesc& raw, RawValuePtr chain) {
  RawValuePtr converted;
  for (ZKS_RawColumnData* last = nullptr; chain;) {
    RawValuePtr value = TakeFirst(chain);
    if (IsPlainTextFormat(value->formatName) && !IsDocumentReference(*value))
      value = ConvertRawColumnCharset(raw, std::move(value));
    if (!value) return nullptr;
    if (last) {
      std::ranges::copy(converted->name, value->name);
      last = last->next = value.release();
    } else {
      converted = std::move(value);
      last = converted.get();
    }
  }
  return converted;
}

std::string JointOf(const ZKS_RAWDesc& raw, ColumnType type) {
  if (IsTextType(type) && raw.checkTextIterative >= kRepeatJoin0)
    return std::string(raw.checkTextIterative - kRepeatJoin0, '\n');
  return ' ' + std::string(raw.separator, raw.separatorLength);
}

[[nodiscard]] RawValuePtr JoinValues(const ZKS_RAWDesc& raw, const ZKS_ColumnDict& column,
                                     const ZKS_RawColumnData& first, bool converts) {
  const std::string joint = JointOf(raw, ColumnTypeOf(column));
  const uint32_t from = converts ? raw.inputCharset : raw.dbCharset;
  size_t room = 0;
  for (const ZKS_RawColumnData* value = &first; value; value = value->next) room += value->length + joint.size();
  if (converts) room = ConvertedRoom(room);
  RawValuePtr joined = AllocRawValue(room);
  if (!joined) return nullptr;

  size_t length = 0;
  for (const ZKS_RawColumnData* value = &first; value; value = value->next) {
    if (value != &first) length += joint.copy(joined->data + length, joint.size());
    const std::string_view text = RawValueText(*value);
    // Within `room`, which fits an int, or the value would not have been allocated.
    const int32_t added = Z_ConvertStream(text.data(), static_cast<int32_t>(text.size()), from, joined->data + length,
                                          raw.dbCharset, room + 1 - length, kConvertSubstitute);
    if (added < 0) return nullptr;
    length += added;
  }
  joined->length = static_cast<uint32_t>(length + 1);
  joined->columnId = column.columnId;
  joined->attribute = column.valueCheck;
  std::ranges::copy(column.columnName, joined->name);
  std::ranges::copy(first.formatName, joined->formatName);
  std::ranges::copy(first.storageName, joined->storageName);
  return joined;
}

// Null on failure.
[[nodiscard]] RawValuePtr PrepareValues(const ZKS_RAWDesc& raw, const ZKS_ColumnDict& column, RawValuePtr chain,
                                        uint32_t nameCharset) {
  if (!ConvertRawName(chain->name, raw.inputCharset, nameCharset)) return nullptr;
  const ColumnType type = ColumnTypeOf(column);
  const bool holdsDocuments = type == ColumnType::kDocument || type == ColumnType::kBit;
  const bool isDocumentPair =
      chain->next && type == ColumnType::kDocument && raw.checkTextIterative == kRepeatKeepsLast;
  bool converts = CharsetsDiffer(raw.inputCharset, raw.dbCharset);
  if (converts && holdsDocuments) {
    if (raw.inputKind == kInputTransport || isDocumentPair) return ConvertEachValue(raw, std::move(chain));
    converts = !IsDocumentReference(*chain);
  }
  if (!chain->next) return converts ? ConvertRawColumnCharset(raw, std::move(chain)) : std::move(chain);
  if (type == ColumnType::kBit || isDocumentPair) return chain;
  return JoinValues(raw, column, *chain, converts);
}

[[nodiscard]] bool TakeColumnValues(ZKS_RAWDesc& raw, ZKS_RawColumnCtrl& control, bool build, uint32_t nameCharset,
                                    RawValuePtr& values) {
  const ZKS_ColumnDict& column = control.column;
  if (control.values) {
    values = PrepareValues(raw, column, DetachControlValues(raw, control), nameCharset);
  } else if (build && column.columnId != 0 && column.valueHook) {
    values = BuildRawColumnValue(raw, column.columnId, static_cast<uint32_t>(&control - raw.controls), nameCharset);
  } else {
    return true;
  }
  return values != nullptr;
}

[[nodiscard]] ZKS_RawColumnCtrl* FindControl(ZKS_RAWDesc& raw, uint32_t idOrMinusPosition) {
  if (static_cast<int32_t>(idOrMinusPosition) > 0) return FindControlById(raw, idOrMinusPosition);
  const uint32_t position = 0 - idOrMinusPosition;
  return position < raw.controlCount ? &raw.controls[position] : nullptr;
}

// Its length counts a NUL, whether the value had one or not.
[[nodiscard]] ZKS_DBColumn* ToDBColumn(const ZKS_RawColumnData& value) {
  const std::string_view bytes = RawValueText(value);
  ZKS_DBColumn* column = ZKF_AllocRawDBColumnData(0, value.columnId, nullptr, static_cast<int>(bytes.size() + 1), 0);
  if (!column) return nullptr;
  bytes.copy(column->data, bytes.size());
  std::ranges::copy(value.formatName, column->formatName);
  std::ranges::copy(value.storageName, column->storageName);
  column->built = value.built;
  return column;
}

[[nodiscard]] bool TakeAllColumns(ZKS_RAWDesc& raw, bool build, ZKS_DBColumn** link) {
  for (ZKS_RawColumnCtrl& control : ControlsOf(raw)) {
    RawValuePtr values;
    if (!TakeColumnValues(raw, control, build, raw.dbCharset, values)) return false;
    for (const ZKS_RawColumnData* value = values.get(); value; value = value->next) {
      if (value->length == 0) continue;
      *link = ToDBColumn(*value);
      if (!*link) return false;
      link = &(*link)->next;
    }
  }
  return true;
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int ZKF_GetRawColumnData(ZKS_RAWDesc* raw, uint32_t column, int build, uint32_t charset,
                                       ZKS_RawColumnData** values) {
  if (!raw) {
    if (values) *values = nullptr;
    return RefuseCall(RawCall::kTakeValues, 0);
  }
  ZKS_RawColumnCtrl* control = FindControl(*raw, column);
  if (!values) {
    if (control) DetachControlValues(*raw, *control);
    return 1;
  }
  RawValuePtr taken;
  const bool succeeded = !control || Guarded(false, [&] {
    return TakeColumnValues(*raw, *control, build, charset ? charset : raw->dbCharset, taken);
  });
  *values = taken.release();
  return succeeded;
}

ZKF_NODISCARD int ZKF_GetRawDBColumnData(ZKS_RAWDesc* raw, int build, ZKS_DBColumn** columns) {
  if (!raw) {
    if (columns) *columns = nullptr;
    return RefuseCall(RawCall::kTakeAllValues, 0);
  }
  ZKS_DBColumn* first = nullptr;
  const bool succeeded = Guarded(false, [&] { return TakeAllColumns(*raw, build, &first); });
  DBColumnPtr chain(first);
  if (columns) *columns = succeeded ? chain.release() : nullptr;
  return succeeded;
}
