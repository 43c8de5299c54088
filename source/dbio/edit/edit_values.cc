/*
 * Turns the options and column values of a host's request into what conversion reads.
 * SetEditOptions writes to the raw descriptor, and GatherColumnValues then regroups the host's
 * chain by the descriptor's column controls. The options must come first, because the separator
 * stored there is the one that joins repeated values. Nodes may point into the texts that
 * GatheredValues owns, so it has to outlive the use of its chain.
 */
#include "edit/edit_values.h"

#include "foundation/errors.h"
#include "raw/column_controls.h"

namespace qmv {
namespace {

void Append(GatheredValues& gathered, ZKS_DBColumn node) {
  ZKS_DBColumn* last = gathered.nodes.empty() ? nullptr : &gathered.nodes.back();
  // The host's link would lead on to nodes outside the new chain.
  node.next = nullptr;
  if (!HasValue(node)) node.length = 0;
  // A deque leaves its elements in place when it grows at the end, so `last` and the links between
  // nodes stay valid.
  ZKS_DBColumn& added = gathered.nodes.emplace_back(node);
  if (last) last->next = &added;
}

// The space keeps a value's last byte from being read together with the separator.
void JoinToLast(GatheredValues& gathered, const ZKS_DBColumn& value, std::string_view separator) {
  ZKS_DBColumn& last = gathered.nodes.back();
  // Compares pointers, not contents: a node that does not yet point at the newest joined text
  // still has the host's bytes, which are copied before anything is appended.
  if (gathered.joinedTexts.empty() || gathered.joinedTexts.back().data() != last.data)
    gathered.joinedTexts.emplace_back(FieldText(ValueText(last)));
  std::string& text = gathered.joinedTexts.back().append(" ").append(separator).append(FieldText(ValueText(value)));
  // Appending may have moved the text, so the pointer is taken anew. The length counts the NUL:
  // "a" and "b" joined by ";" give "a ;b" with length 5.
  last.data = text.data();
  last.length = static_cast<uint32_t>(text.size() + 1);
}

[[nodiscard]] bool GatherColumn(const ZKS_ColumnDict& column, const ZKS_DBColumn* chain, std::string_view separator,
                                GatheredValues& gathered) {
  const ColumnType type = ColumnTypeOf(column);
  const ZKS_DBColumn* empty = nullptr;
  bool hasValue = false;
  for (const ZKS_DBColumn* value = chain; value; value = value->next) {
    if (value->columnId != column.columnId) continue;
    if (!HasValue(*value)) {
      if (!empty) empty = value;
    } else if (!std::exchange(hasValue, true) || type == ColumnType::kBit) {
      Append(gathered, *value);
    } else if (IsTextType(type)) {
      return Fail(kErrRepeatedColumn, std::string(FieldText(column.columnName)));
    } else {
      JoinToLast(gathered, *value, separator);
    }
  }
  // An empty value counts only if the column has no other, and then yields a single node.
  if (empty && !hasValue) Append(gathered, *empty);
  return true;
}

}  // namespace

[[nodiscard]] bool SetEditOptions(ZKS_LoadContext& context, std::string_view separator, const char* documentDirectory) {
  ZKS_RAWDesc& raw = *context.raw;
  if (!separator.empty()) {
    SetFieldText(raw.separator, separator);
    SetFieldText(raw.inputSeparator, separator);
    raw.separatorLength = raw.inputSeparatorLength = static_cast<uint32_t>(FieldText(raw.separator).size());
  }
  const std::string_view directory = TextOrEmpty(documentDirectory);
  if (directory.empty()) return true;
  if (!Z_IsValidFilePath(documentDirectory, kErrNoSuchDirectory)) return false;
  // `sizeof "/"` is 2, for the slash and the NUL: a field of 256 bytes takes a path of 254 but not
  // one of 255.
  if (directory.size() + sizeof "/" > sizeof raw.dataPath) return FailOnFile(kErrPathTooLong, documentDirectory);
  SetFieldText(raw.dataPath, directory);
  raw.dataPathLength = Z_AppendSubdirSymbol(raw.dataPath);
  return true;
}

std::string_view CleanPassword(std::string_view password) {
  return TrimAscii(password).substr(0, kRecordPasswordLength);
}

std::string_view ValueText(const ZKS_DBColumn& value) {
  std::string_view text(value.data, HasValue(value) ? value.length : 0);
  if (text.ends_with('\0')) text.remove_suffix(1);
  return text;
}

[[nodiscard]] bool GatherColumnValues(ZKS_LoadContext& context, const ZKS_DBColumn* chain, GatheredValues& gathered) {
  ZKS_RAWDesc& raw = *context.raw;
  for (const ZKS_RawColumnCtrl& control : ControlsOf(raw)) {
    if (!GatherColumn(control.column, chain, FieldText(raw.separator), gathered)) return false;
  }
  return gathered.chain() || Fail(kErrNoSuchColumn);
}

}  // namespace qmv
