/*
 * Manages a descriptor's table of column controls: it fills the table from the host's dictionary,
 * finds controls by identifier or name, and keeps the list of values that hangs from each. The
 * controls and a sorted index over them share one allocation, with the index directly behind the
 * last control. Adding, removing or renaming controls therefore clears or rebuilds the index, and
 * lookups scan the table while there is none. The functions that append and detach values keep
 * filledCount equal to the number of controls that hold values.
 */
#include "raw/column_controls.h"

#include <zunkit/char_class.h>

#include <numeric>

#include "foundation/column_type.h"
#include "foundation/errors.h"
#include "kit/ascii.h"
#include "raw/refusals.h"

namespace qmv {
namespace {

constexpr uint32_t kControlGrowth = 16;
// Each slot has room for one control and its two index entries, so the index fits behind the
// controls even when the table is full.
constexpr size_t kBytesPerControl = sizeof(ZKS_RawColumnCtrl) + 2 * sizeof(uint32_t);

// The two orders of the index.
auto ColumnNameAt(const ZKS_RAWDesc& raw) {
  return [&raw](uint32_t position) { return FieldText(raw.controls[position].column.columnName); };
}

auto ColumnIdAt(const ZKS_RAWDesc& raw) {
  return [&raw](uint32_t position) { return raw.controls[position].column.columnId; };
}

// With three controls the index holds six positions: the first three in the order of names, the
// last three in the order of identifiers.
std::span<uint32_t> NameOrder(const ZKS_RAWDesc& raw) { return {raw.controlIndex, raw.controlCount}; }
std::span<uint32_t> IdOrder(const ZKS_RAWDesc& raw) { return {raw.controlIndex + raw.controlCount, raw.controlCount}; }

template <typename Key, typename KeyAt>
[[nodiscard]] ZKS_RawColumnCtrl* Bisect(ZKS_RAWDesc& raw, std::span<uint32_t> order, Key key, KeyAt keyAt) {
  // The lower bound is only the first entry not below the key, so equality still has to be
  // checked.
  const auto found = std::ranges::lower_bound(order, key, {}, keyAt);
  return found != order.end() && keyAt(*found) == key ? &raw.controls[*found] : nullptr;
}

[[nodiscard]] bool SameName(const ZKS_RAWDesc& raw, const char* one, const char* other) {
  return Z_CompareCaseStr(one, other, -1, raw.inputCharset) == 0;
}

// The host may know the column under this name too; the control then remembers it as its tag.
[[nodiscard]] ZKS_RawColumnCtrl* MatchThroughHost(ZKS_RAWDesc& raw, const char* name) {
  ZKS_ColumnDict column = {};
  // The host only translates the name. A column that it knows but that has no control here is
  // still not found.
  ZKS_RawColumnCtrl* control =
      LookupRawColumnDict(raw, 0, name, nullptr, column) ? FindControlById(raw, column.columnId) : nullptr;
  if (!control) return nullptr;
  // This comparison needs the control's old column name, so it must come before the next statement
  // overwrites that name.
  SetFieldText(control->tagName,
               SameName(raw, control->column.columnName, column.columnName) ? name : column.columnName);
  SetFieldText(control->column.columnName, FieldText(column.columnName));
  // The new column name may sort elsewhere, so an existing index is rebuilt at once.
  if (raw.controlIndex) BuildColumnCtrlIndex(raw);
  return control;
}

[[nodiscard]] bool MakeRoomForControl(ZKS_RAWDesc& raw) {
  // Needed even when there is room, because the next control is written where the index begins.
  raw.controlIndex = nullptr;
  if (raw.controlCount < raw.controlCapacity) return true;
  // The table grows by 16 slots at a time and may move, so pointers and references to controls do
  // not outlast this call.
  void* grown = Z_MemRealloc(raw.controls, (raw.controlCapacity + kControlGrowth) * kBytesPerControl);
  if (!grown) return false;
  raw.controls = static_cast<ZKS_RawColumnCtrl*>(grown);
  raw.controlCapacity += kControlGrowth;
  return true;
}

[[nodiscard]] bool BeatsFullTextColumn(const ZKS_RAWDesc& raw, const ZKS_ColumnDict& column) {
  // Full text uses a single control, so looking at the first is enough. Of PHRASE, DOCUMENT,
  // PHRASE the DOCUMENT column wins; among columns of the winning type the last one listed does.
  const bool haveDocument = raw.controlCount > 0 && ColumnTypeOf(raw.controls[0].column) == ColumnType::kDocument;
  const ColumnType type = ColumnTypeOf(column);
  return type == ColumnType::kDocument || (type == ColumnType::kPhrase && !haveDocument);
}

[[nodiscard]] bool AddDefaultColumnCtrl(ZKS_RAWDesc& raw, const ZKS_ColumnDict& column) {
  if (raw.inputKind == kInputFullText) {
    if (!BeatsFullTextColumn(raw, column)) return true;
    // Empties the table so that the better column takes the place of the earlier one.
    raw.controlCount = 0;
  }
  ++raw.listedCount;
  return AddHostColumnCtrl(raw, column, true);
}

// Converts every column's name, or none. Meanwhile the tag names keep the old ones.
[[nodiscard]] bool ConvertColumnNames(ZKS_RAWDesc& raw, uint32_t charset) {
  const std::span controls = ControlsOf(raw);
  for (ZKS_RawColumnCtrl& control : controls) SetFieldText(control.tagName, FieldText(control.column.columnName));
  // Stops at the first name that cannot be converted. The loop below then puts the old names back,
  // including those already converted.
  const bool converted = std::ranges::all_of(controls, [&](ZKS_RawColumnCtrl& control) {
    return ConvertRawName(control.column.columnName, raw.inputCharset, charset);
  });
  for (ZKS_RawColumnCtrl& control : controls) {
    if (!converted) SetFieldText(control.column.columnName, control.tagName);
    // Tag names serve as the backup here, so tags that were set earlier are gone afterwards,
    // whether or not the conversion worked.
    control.tagName[0] = '\0';
  }
  raw.controlIndex = nullptr;
  return converted;
}

}  // namespace

[[nodiscard]] ZKS_RawColumnCtrl* FindControlById(ZKS_RAWDesc& raw, uint32_t columnId) {
  // Zero stands for no column, even if a control carries it.
  if (columnId == 0) return nullptr;
  if (raw.controlIndex) return Bisect(raw, IdOrder(raw), columnId, ColumnIdAt(raw));
  for (ZKS_RawColumnCtrl& control : ControlsOf(raw)) {
    if (control.column.columnId == columnId) return &control;
  }
  return nullptr;
}

[[nodiscard]] ZKS_RawColumnCtrl* FindControlByName(ZKS_RAWDesc& raw, const char* name) {
  if (*name == '\0') return nullptr;
  // The index knows only exact column names. A miss proves nothing, because the scan below also
  // ignores case and looks at tag names; the host is asked last.
  if (raw.controlIndex) {
    if (ZKS_RawColumnCtrl* exact = Bisect(raw, NameOrder(raw), std::string_view(name), ColumnNameAt(raw))) return exact;
  }
  for (ZKS_RawColumnCtrl& control : ControlsOf(raw)) {
    if (SameName(raw, control.column.columnName, name) || SameName(raw, control.tagName, name)) return &control;
  }
  return raw.columnAutoMatch ? MatchThroughHost(raw, name) : nullptr;
}

void BuildColumnCtrlIndex(ZKS_RAWDesc& raw) {
  // The index lies in the room behind the controls, so it is valid only for the present
  // controlCount.
  raw.controlIndex = reinterpret_cast<uint32_t*>(raw.controls + raw.controlCount);
  // Both halves start as 0, 1, 2 and so on and are then sorted by their key. For B with identifier
  // 1 and A with identifier 2, the name order is 1, 0 and the identifier order 0, 1.
  for (const std::span order : {NameOrder(raw), IdOrder(raw)}) std::iota(order.begin(), order.end(), 0);
  std::ranges::sort(NameOrder(raw), {}, ColumnNameAt(raw));
  std::ranges::sort(IdOrder(raw), {}, ColumnIdAt(raw));
}

[[nodiscard]] bool AddHostColumnCtrl(ZKS_RAWDesc& raw, ZKS_ColumnDict column, bool inUse) {
  // A name that the input's character set cannot spell stays as it is: no tag will ask for it.
  if (!ConvertRawName(column.columnName, raw.localeCharset, raw.inputCharset)) {
    // Only a state that Z_ExistError reports stops the adding; a name that merely cannot be
    // spelled has its error cleared.
    if (Z_ExistError()) return false;
    Z_ClearError();
  }
  return ZKF_AddRawColumnCtrl(&raw, &column, nullptr, inUse);
}

[[nodiscard]] bool ResolveColumnControls(ZKS_RAWDesc& raw, uint32_t dbId) {
  if (raw.dbId == dbId) return true;
  // Must be set before the lookups, which ask in the database that raw.dbId names.
  raw.dbId = dbId;
  raw.controlIndex = nullptr;
  ZKF_FreeRawColumnData(std::exchange(raw.builtValues, nullptr));
  return std::ranges::all_of(ControlsOf(raw), [&](ZKS_RawColumnCtrl& control) {
    ZKS_ColumnDict column = {};
    // The name carries a control over to the new database, where the same column may have another
    // identifier.
    if (!LookupRawColumnDict(raw, 0, control.column.columnName, nullptr, column)) return false;
    control.column = column;
    return true;
  });
}

[[nodiscard]] bool AddDefaultColumnCtrls(ZKS_RAWDesc& raw) {
  ZKS_ColumnDict column = {};
  // The iteration starts at -1, and `column` is both result and cursor. A column identifier of 0
  // marks the end of the list.
  for (int32_t iteration = -1;;) {
    if (!LookupRawColumnDict(raw, column.columnId, nullptr, &iteration, column)) return false;
    if (column.columnId == 0) break;
    if (!AddDefaultColumnCtrl(raw, column)) return false;
  }
  return raw.controlCount > 0 || Fail(raw.inputKind == kInputFullText ? kErrNoTextColumn : kErrNoColumns);
}

void RemoveColumnCtrls(ZKS_RAWDesc& raw) {
  // Must come before the count is cleared, because the values are reached through the controls
  // that it covers.
  DropControlValues(raw);
  raw.controlIndex = nullptr;
  raw.controlCount = raw.listedCount = 0;
}

void AppendControlValue(ZKS_RAWDesc& raw, ZKS_RawColumnCtrl& control, RawValuePtr value) {
  // Counts controls, not values, so only the first value of a control raises it.
  if (!control.values) ++raw.filledCount;
  // The link is the head of an empty list or else the `next` of its last value. Setting it and
  // lastValue together keeps both ends right.
  ZKS_RawColumnData*& link = control.values ? control.lastValue->next : control.values;
  control.lastValue = link = value.release();
}

// Hands the whole list to the caller; a caller that ignores the result frees it.
RawValuePtr DetachControlValues(ZKS_RAWDesc& raw, ZKS_RawColumnCtrl& control) {
  if (control.values) --raw.filledCount;
  control.lastValue = nullptr;
  control.hasDocumentFormat = 0;
  return RawValuePtr(std::exchange(control.values, nullptr));
}

void DropControlValues(ZKS_RAWDesc& raw) {
  // The shortcut relies on filledCount, so values must be added and removed only through the
  // functions above.
  if (raw.filledCount == 0) return;
  for (ZKS_RawColumnCtrl& control : ControlsOf(raw)) DetachControlValues(raw, control);
}

[[nodiscard]] bool LookupRawColumnDict(const ZKS_RAWDesc& raw, uint32_t columnId, const char* name, int32_t* iteration,
                                       ZKS_ColumnDict& column) {
  // Names are converted only when the caller gives one. A listing without a name returns the
  // host's spelling, which AddHostColumnCtrl converts afterwards.
  const bool converts = name && CharsetsDiffer(raw.inputCharset, raw.localeCharset);
  char hostName[kRawNameSize];
  if (converts) {
    // A name that does not fit is refused rather than cut, since a shortened name could match
    // another column.
    if (std::strlen(name) >= sizeof hostName) return Fail(kErrNoSuchColumn, name);
    SetFieldText(hostName, name);
    if (!ConvertRawName(hostName, raw.inputCharset, raw.localeCharset)) return false;
    name = hostName;
  }
  const bool found = iteration ? ZKF_GetColumnNext(raw.dbId, columnId, name, iteration, &column, nullptr)
                               : ZKF_GetColumnDict(raw.dbId, columnId, name, 0, &column, nullptr);
  if (!found || !converts || column.columnId == 0) return found;
  return ConvertRawName(column.columnName, raw.localeCharset, raw.inputCharset);
}

[[nodiscard]] bool ChangeRawInputCharset(ZKS_RAWDesc& raw, uint32_t charset) {
  char separator[sizeof raw.inputSeparator];
  // The translated separator waits in a local buffer until the names are converted too.
  // inputCharset changes after both, as they read it as the source character set.
  const int32_t length = Z_TranslateText(raw.inputSeparator, raw.inputCharset, separator, charset, kSeparatorRoom, 0);
  if (length < 0 || !ConvertColumnNames(raw, charset)) return false;
  SetFieldText(raw.inputSeparator, separator);
  raw.inputSeparatorLength = length;
  raw.inputCharset = charset;
  raw.groupCache = {};
  return true;
}

}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int ZKF_AddRawColumnCtrl(ZKS_RAWDesc* raw, const ZKS_ColumnDict* column, const char* tagName, int inUse) {
  if (!raw || !column) return RefuseCall(RawCall::kAddControl, 0);
  // A column that is already known gets no second control; only its use changes. Columns with
  // identifier 0 are not recognised here, so each call adds one.
  if (ZKS_RawColumnCtrl* known = FindControlById(*raw, column->columnId)) {
    known->inUse = inUse;
    return 1;
  }
  if (!MakeRoomForControl(*raw)) return 0;
  // Taken after MakeRoomForControl, which may have moved the table.
  ZKS_RawColumnCtrl& control = raw->controls[raw->controlCount++];
  // The slot may still hold old index entries, so the whole control is assigned. A column with
  // columnFlag set starts out unused whatever the caller asks.
  control = {.column = *column, .inUse = column->columnFlag ? 0u : inUse};
  control.column.columnName[sizeof control.column.columnName - 1] = '\0';
  // A tag name that is too long is left out, not cut.
  if (TextOrEmpty(tagName).size() < sizeof control.tagName) SetFieldText(control.tagName, TextOrEmpty(tagName));
  return 1;
}

ZKF_NODISCARD int ZKF_GetRawColumnCtrl(ZKS_RAWDesc* raw, uint32_t columnId, const char* name, uint32_t* position) {
  if (!raw) return RefuseCall(RawCall::kGetControl, 0);
  // A name takes precedence, and the identifier is then ignored.
  const ZKS_RawColumnCtrl* control = name ? FindControlByName(*raw, name) : FindControlById(*raw, columnId);
  // Without a match the position is controlCount, one past the last control.
  if (position) *position = control ? static_cast<uint32_t>(control - raw->controls) : raw->controlCount;
  return control != nullptr;
}

uint32_t ZKF_FixRawColumnCtrl(ZKS_RAWDesc* raw) {
  if (!raw) return RefuseCall(RawCall::kFixControls, 0u);
  uint32_t used = 0;
  for (ZKS_RawColumnCtrl& control : ControlsOf(*raw)) {
    // While noSequence is set, controls without a value are switched off: with four in use and
    // values in two, the result is 2.
    if (raw->noSequence && !control.values) control.inUse = 0;
    used += control.inUse != 0;
  }
  // Clearing it makes the switching off happen once; later calls only count. From here on,
  // AttachRawValue also drops values with unknown names instead of refusing them.
  raw->noSequence = 0;
  return used;
}
