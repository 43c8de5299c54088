#include "raw/raw_value.h"

#include <zunkit/charset.h>

#include <optional>
#include <string>

#include "foundation/errors.h"
#include "kit/ascii.h"
#include "raw/column_controls.h"

namespace qmv {
namespace {

// A zeroed head with `room` bytes behind it, which are not cleared. Lengths must fit an int.
template <typename Head>
[[nodiscard]] Head* AllocWithData(size_t room) {
  auto* head = static_cast<Head*>(Z_MemAlloc(room <= INT32_MAX ? sizeof(Head) + room : SIZE_MAX, 0));
  if (head) *head = {.data = room > 0 ? reinterpret_cast<char*>(head + 1) : nullptr};
  return head;
}

template <typename Node>
void FreeChain(Node* chain) {
  while (chain) Z_MemFree(std::exchange(chain, chain->next));
}

// The host's value for a column, in `charset`; empty when it has none.
[[nodiscard]] std::optional<std::string> AskHostForValue(uint32_t dbId, uint32_t columnId, uint32_t localeCharset,
                                                         uint32_t charset) {
  char* answer = nullptr;
  const bool answered = ZKF_CheckColumnValue(dbId, columnId, &answer, nullptr, nullptr);
  const MemPtr<char> owner(answer);
  if (!answered) return std::nullopt;
  if (!answer) return "";
  std::string text(ConvertedRoom(std::strlen(answer)) + 1, '\0');
  const int32_t length = Z_TranslateText(answer, localeCharset, text.data(), charset, text.size(), kConvertSubstitute);
  if (length < 0) return std::nullopt;
  text.resize(length);
  return text;
}

[[nodiscard]] RawValuePtr MakeBuiltValue(const ZKS_RAWDesc& raw, const ZKS_ColumnDict& column) {
  RawValuePtr value;
  if (column.valueHook) {
    const auto text = AskHostForValue(raw.dbId, column.columnId, raw.localeCharset, raw.dbCharset);
    if (text && text->empty()) Fail(kErrNoBuiltValue, column.columnName);
    if (text && !text->empty()) value = MakeRawText(FieldText(column.columnName), *text);
  } else {
    value.reset(ZKF_AllocRawColumnData(0));
  }
  if (!value) return nullptr;
  SetFieldText(value->name, FieldText(column.columnName));
  value->columnId = column.columnId;
  value->attribute = column.valueCheck;
  value->built = 1;
  return value;
}

[[nodiscard]] const ZKS_RawColumnData* CachedBuiltValue(ZKS_RAWDesc& raw, uint32_t columnId, uint32_t position) {
  for (const ZKS_RawColumnData* value = raw.builtValues; value; value = value->next) {
    if (value->columnId == columnId) return value;
  }
  ZKS_ColumnDict column = {};
  if (position < raw.controlCount) {
    column = raw.controls[position].column;
  } else if (!LookupRawColumnDict(raw, columnId, nullptr, nullptr, column)) {
    return nullptr;
  }
  RawValuePtr value = MakeBuiltValue(raw, column);
  if (!value) return nullptr;
  value->next = raw.builtValues;
  return raw.builtValues = value.release();
}

// Gives `copy` all that describes `value`, and leaves it its own bytes.
void CopyDescription(const ZKS_RawColumnData& value, ZKS_RawColumnData& copy) {
  char* data = copy.data;
  copy = value;
  copy.data = data;
  copy.next = nullptr;
}

[[nodiscard]] DBColumnPtr AllocDBColumn(uint32_t columnId, size_t length) {
  DBColumnPtr column(AllocWithData<ZKS_DBColumn>(length));
  if (!column) return nullptr;
  column->columnId = columnId;
  column->length = static_cast<uint32_t>(length);
  std::fill_n(column->data, length, '\0');
  return column;
}

[[nodiscard]] DBColumnPtr BuildDBColumn(uint32_t dbId, const ZKS_ColumnDict& definition, uint32_t charset) {
  const auto text = definition.valueHook ? AskHostForValue(dbId, definition.columnId, Z_LocaleCharset(), charset) : "";
  if (!text) return nullptr;
  DBColumnPtr column = AllocDBColumn(definition.columnId, text->empty() ? 0 : text->size() + 1);
  if (column && !text->empty()) {
    text->copy(column->data, text->size());
    column->built = 1;
  }
  return column;
}

}  // namespace

[[nodiscard]] RawValuePtr AllocRawValue(size_t size) {
  RawValuePtr value(AllocWithData<ZKS_RawColumnData>(size + 1));
  if (value) value->data[size] = '\0';
  return value;
}

[[nodiscard]] RawValuePtr MakeRawText(std::string_view name, std::string_view text) {
  RawValuePtr value = AllocRawValue(text.size());
  if (!value) return nullptr;
  name.copy(value->name, sizeof value->name - 1);
  value->length = static_cast<uint32_t>(text.copy(value->data, text.size()) + 1);
  return value;
}

[[nodiscard]] bool IsDocumentReference(const ZKS_RawColumnData& value) {
  return TrimAscii(RawValueText(value)).starts_with('@');
}

[[nodiscard]] bool IsPlainTextFormat(std::string_view formatName) {
  return formatName.empty() || EqualsNoCase(formatName, "TEXT");
}

[[nodiscard]] bool IsTextKindFormat(std::string_view formatName) {
  return IsPlainTextFormat(formatName) || EqualsNoCase(formatName, "HTML") || EqualsNoCase(formatName, "XML");
}

[[nodiscard]] bool ConvertRawName(char (&name)[kRawNameSize], uint32_t from, uint32_t to) {
  return !CharsetsDiffer(from, to) || Z_ChangeCharset(name, from, to, sizeof name, 0) >= 0;
}

[[nodiscard]] RawValuePtr ConvertRawColumnCharset(const ZKS_RAWDesc& raw, RawValuePtr value) {
  if (IsTextKindFormat(value->formatName) && !IsPlainTextFormat(value->formatName)) return value;
  const std::string_view text = RawValueText(*value);
  const size_t room = std::min<size_t>(ConvertedRoom(text.size()), INT32_MAX - 1);
  RawValuePtr converted = AllocRawValue(room);
  if (!converted) return nullptr;
  // A value's length is within its room, which fits an int; a text that does not fit `room` fails to convert.
  const int32_t length = Z_ConvertStream(text.data(), static_cast<int32_t>(text.size()), raw.inputCharset,
                                         converted->data, raw.dbCharset, room + 1, kConvertSubstitute);
  if (length < 0) return nullptr;
  CopyDescription(*value, *converted);
  converted->length = length + 1;
  return converted;
}

[[nodiscard]] RawValuePtr BuildRawColumnValue(ZKS_RAWDesc& raw, uint32_t columnId, uint32_t position,
                                              uint32_t charset) {
  const ZKS_RawColumnData* cached = CachedBuiltValue(raw, columnId, position);
  RawValuePtr copy(cached ? ZKF_AllocRawColumnData(static_cast<int>(cached->length)) : nullptr);
  if (!copy) return nullptr;
  CopyDescription(*cached, *copy);
  std::copy_n(cached->data, cached->length, copy->data);
  return ConvertRawName(copy->name, raw.inputCharset, charset) ? std::move(copy) : nullptr;
}

}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD ZKS_RawColumnData* ZKF_AllocRawColumnData(int length) {
  return length > 0 ? AllocRawValue(length).release() : AllocWithData<ZKS_RawColumnData>(0);
}

void ZKF_FreeRawColumnData(ZKS_RawColumnData* chain) { FreeChain(chain); }

ZKF_NODISCARD ZKS_DBColumn* ZKF_AllocRawDBColumnData(uint32_t dbId, uint32_t columnId, const char* name, int length,
                                                     uint32_t charset) {
  return Guarded(nullptr, [&]() -> ZKS_DBColumn* {
    const bool byName = dbId != 0 && columnId == 0 && name && *name;
    const bool builds = dbId != 0 && length < 0 && (byName || columnId != 0);
    ZKS_ColumnDict definition = {.columnId = columnId};
    if ((byName || builds) && !ZKF_GetColumnDict(dbId, columnId, byName ? name : nullptr, 0, &definition, nullptr))
      return nullptr;
    return (builds ? BuildDBColumn(dbId, definition, charset) : AllocDBColumn(definition.columnId, std::max(length, 0)))
        .release();
  });
}

void ZKF_FreeRawDBColumnData(ZKS_DBColumn* chain) { FreeChain(chain); }
