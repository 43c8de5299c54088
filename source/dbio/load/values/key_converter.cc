#include "load/values/key_converter.h"

#include <zunkit/clock.h>
#include <zunkit/text.h>

#include <cinttypes>
#include <random>

#include "foundation/characters.h"
#include "foundation/errors.h"
#include "load/context/unique_keys.h"
#include "load/values/key_items.h"
#include "storage/data/record_serial.h"

namespace qmv {
namespace {

constexpr std::string_view kUserWord = "$USER";
constexpr std::string_view kCodeWord = "$CODE";
// Its CHAR values are two lists of items, with an empty item between them.
constexpr uint32_t kDBTypeOfItemPairs = 256;

// The value being built.
struct KeyValue {
  ZKS_LoadContext& context;
  const ZKS_ColumnEntry& column;
  const RawText& text;
  int32_t width;
  std::string items = {};
  uint32_t count = 0;
  std::string serialItem = {};  // What "$CODE" came to in a NUMBER column.
  size_t gapEnd = 0;            // Where the items after an empty one begin.

  void Keep(std::string_view item) {
    if (FindValueInList(items, item, width)) return;
    items.append(item).append(width > 0 ? 0 : 1, '\0');
    ++count;
  }
};

// The host may edit the item in place.
[[nodiscard]] bool PassesValueHook(KeyValue& value, std::string& item) {
  if (!value.text.isChecked) return true;
  const ZKS_RAWDesc& raw = *value.context.raw;
  ZKS_ValueCheckEnv env = {raw.dbCharset, value.column.numberCode, raw.centuryDefault};
  char* text = item.data();
  if (!ZKF_CheckColumnValue(value.context.work.database.dbId, value.column.columnID, &text, &env, nullptr))
    return false;
  item.resize(std::strlen(item.c_str()));
  return true;
}

[[nodiscard]] bool AddDate(KeyValue& value, std::string item) {
  const ZKS_RAWDesc& raw = *value.context.raw;
  ZKS_Date date;
  if (!PassesValueHook(value, item) || !ZKF_ParseDate(item.c_str(), raw.centuryDefault, raw.dbCharset, 1, &date))
    return false;
  uint8_t packed[kPackedDateSize];
  ZKF_ComposeDate(&date, packed);
  value.Keep(AsText(packed));
  return true;
}

// As many as the kind holds exactly.
constexpr uint32_t SerialDigits(uint8_t numberKind) {
  switch (numberKind) {
    case kNumberDouble: return 15;
    case kNumberInt32: return 9;
    case kNumberLarge: return 18;
    case kNumberBCD32: return 32;
    default: return 7;
  }
}

[[nodiscard]] bool AddNumber(KeyValue& value, std::string item) {
  ZKS_LoadContext& context = value.context;
  const NumberType type = NumberTypeOf(value.column.numberCode);
  const bool isSerial = EqualsNoCase(item, kCodeWord);
  if (isSerial && !StepRecordSerial(context.work.store->data, SerialDigits(type.kind), false, &item)) return false;
  ZKU_Number number;
  if (!PassesValueHook(value, item) ||
      !ZKF_InputNumber(item.c_str(), &number, type.decimals, type.kind, context.raw->dbCharset))
    return false;
  const std::string_view stored = AsText(ByteSpan(number.asBCD32).first(value.width));
  if (isSerial) {
    context.usedSerial = true;
    value.serialItem = stored;
  }
  value.Keep(stored);
  return true;
}

// The time, the record's identifier and a random number: "05F3A2B10.0000002A.1C4F".
[[nodiscard]] bool MakeRecordCode(ZKS_LoadContext& context) {
  constexpr uint64_t kNineHexDigits = 0xFFFFFFFFF;
  constexpr uint32_t kRandomMask = 0x7FFF;
  thread_local std::minstd_rand random(static_cast<uint32_t>(z_time()));
  const uint32_t recordID = ReserveRecordID(context.work.store->index, false);
  char code[sizeof "123456789.12345678.1234"];
  std::snprintf(code, sizeof code, "%09" PRIX64 ".%08" PRIX32 ".%04" PRIX32, z_time() & kNineHexDigits, recordID,
                static_cast<uint32_t>(random()) & kRandomMask);
  context.recordCode = code;
  return recordID != 0;
}

[[nodiscard]] bool AddText(KeyValue& value, std::string item) {
  ZKS_LoadContext& context = value.context;
  item.resize(CutToChars(item, value.column.width, context.raw->dbCharset).size());
  if (EqualsNoCase(item, kUserWord)) {
    item = context.userName;
  } else if (EqualsNoCase(item, kCodeWord)) {
    if (context.recordCode.empty() && !MakeRecordCode(context)) return false;
    item = context.recordCode;
  }
  if (!item.empty() && !PassesValueHook(value, item)) return false;
  if (!item.empty()) value.Keep(item);
  return true;
}

[[nodiscard]] bool HasItemPairs(const KeyValue& value) {
  return value.column.type == ColumnType::kChar && value.context.work.database.dbType == kDBTypeOfItemPairs;
}

[[nodiscard]] bool AddItem(KeyValue& value, std::string_view item) {
  if (!item.empty()) {
    const ColumnType type = value.column.type;
    return (type == ColumnType::kDate     ? AddDate
            : type == ColumnType::kNumber ? AddNumber
                                          : AddText)(value, std::string(item));
  }
  if (HasItemPairs(value) && value.count > 0 && value.gapEnd == 0) {
    value.Keep("");
    value.gapEnd = value.items.size();
  }
  return true;
}

[[nodiscard]] bool AddItems(KeyValue& value) {
  const ZKS_RAWDesc& raw = *value.context.raw;
  const bool splits = value.column.multiValue && !value.text.isBuilt && raw.separatorLength > 0;
  for (std::string_view rest = FieldText(value.text.bytes);;) {
    const int32_t end =
        splits ? Z_GetFirstSubStrOffset(rest.data(), static_cast<int32_t>(rest.size()), raw.separator, raw.dbCharset)
               : -1;
    if (!AddItem(value, TrimAscii(end < 0 ? rest : rest.substr(0, end)))) return false;
    if (end < 0) break;
    rest.remove_prefix(end + raw.separatorLength);
  }
  return !HasItemPairs(value) || (value.gapEnd > 0 && value.gapEnd < value.items.size()) || Fail(kErrBadItemList);
}

[[nodiscard]] bool LinkValue(RecordDraft& record, const KeyValue& built) {
  ColumnValuePtr value = MakeColumnValue(built.items);
  if (!value) return false;
  value->columnID = built.column.columnID;
  value->valueCount = built.count;
  value->elementWidth = built.width;
  AddKeyColumnValue(record, std::move(value));
  return true;
}

}  // namespace

[[nodiscard]] bool ConvertKeyValue(ZKS_LoadContext& context, RecordDraft& record, const RawText& text,
                                   const ZKS_ColumnEntry& column, bool keepEmpty) {
  if (FieldText(text.bytes).empty()) return !keepEmpty || AddPlaceholder(record, column.columnID);
  // A serial number that is taken already gives way to the next.
  for (;;) {
    KeyValue value = {context, column, text, column.type == ColumnType::kChar ? kTextElements : column.width};
    std::string duplicate;
    if (!AddItems(value)) return false;
    if (CheckUniqueValue(context, column.columnID, value.items, duplicate)) return LinkValue(record, value);
    if (duplicate.empty() || duplicate != value.serialItem || !AdvanceRecordSerial(context)) return false;
    Z_ClearError();
  }
}

}  // namespace qmv
