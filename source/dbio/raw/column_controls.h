// The column controls of a raw descriptor: one for each column that the input may fill.
//
// They lie in one block, with room for two words a control behind them. While the controls do not change, those words
// are the index: the positions ordered by column name, then the positions ordered by column identifier.
#pragma once

#include <qmvkernel/raw_records.h>

#include <span>

#include "raw/raw_value.h"

namespace qmv {

inline std::span<ZKS_RawColumnCtrl> ControlsOf(ZKS_RAWDesc& raw) { return {raw.controls, raw.controlCount}; }

// Null when there is none. A name matches a column's name or its tag, without regard to case.
[[nodiscard]] ZKS_RawColumnCtrl* FindControlById(ZKS_RAWDesc& raw, uint32_t columnId);
[[nodiscard]] ZKS_RawColumnCtrl* FindControlByName(ZKS_RAWDesc& raw, const char* name);

void BuildColumnCtrlIndex(ZKS_RAWDesc& raw);
// One control for each column of the database; for FULLTEXT, for its last DOCUMENT or else its last PHRASE column.
[[nodiscard]] bool AddDefaultColumnCtrls(ZKS_RAWDesc& raw);
// For a definition as the host gave it, with its name in the locale's character set.
[[nodiscard]] bool AddHostColumnCtrl(ZKS_RAWDesc& raw, ZKS_ColumnDict column, bool inUse);
// Makes the controls stand for the columns of the same names in another database.
[[nodiscard]] bool ResolveColumnControls(ZKS_RAWDesc& raw, uint32_t dbId);
void RemoveColumnCtrls(ZKS_RAWDesc& raw);

// These two keep the descriptor's filled count equal to the number of controls that hold values.
void AppendControlValue(ZKS_RAWDesc& raw, ZKS_RawColumnCtrl& control, RawValuePtr value);
RawValuePtr DetachControlValues(ZKS_RAWDesc& raw, ZKS_RawColumnCtrl& control);
// Frees the values of the current record.
void DropControlValues(ZKS_RAWDesc& raw);

// Asks the host for a column: the one named, or with `iteration` the one after it. `name` (may be null) is in the
// input's character set, and so is then the name that comes back.
[[nodiscard]] bool LookupRawColumnDict(const ZKS_RAWDesc& raw, uint32_t columnId, const char* name, int32_t* iteration,
                                       ZKS_ColumnDict& column);

// For a data file that declares a character set of its own. The controls lose their tag names, even on failure.
[[nodiscard]] bool ChangeRawInputCharset(ZKS_RAWDesc& raw, uint32_t charset);

// The separator has at most 8 bytes in every character set.
constexpr size_t kSeparatorRoom = 9;

}  // namespace qmv
