// A record as the loaders and the edits hand it to the storage.
#pragma once

#include <qmvkernel/storage.h>

#include <cstdint>

#include "kit/bytes.h"

namespace qmv {

// ZKS_ColumnValue::elementWidth of CHAR values, which end in a NUL each.
constexpr int32_t kTextElements = -1;
// ZKS_ColumnValue::flags: the file is a temporary one, to be deleted with the value.
constexpr uint32_t kValueOwnsFile = 1;

// A converted value: one document, one phrase, or all DATE, NUMBER or CHAR values of a column back to back. The
// storage only reads it.
struct ZKS_ColumnValue {
  uint32_t columnID = 0;
  uint32_t length = 0;  // Of a path, with its NUL.
  char* data = nullptr;
  uint32_t valueCount = 0;   // 1 for a document; 0 marks a placeholder, which a new record does not store.
  int32_t elementWidth = 0;  // The width of a DATE or NUMBER value, kTextElements, or 0 for a document.
  uint16_t formatID = 0;
  uint16_t storageKind = kStoredInline;  // Any other kind than the kStored... ones is stored inline.
  uint32_t uncompressed = 0;
  uint32_t isFile = 0;  // `data` is the path of a file that holds the content.
  uint32_t flags = 0;
  ZKS_ColumnValue* next = nullptr;
  ByteSpan packed = {};  // Optional: what PackValueAhead has made of the content.

  ByteSpan bytes() const { return {reinterpret_cast<const uint8_t*>(data), data ? length : 0}; }
};

// In a merge, the security code or group that keeps the stored one; a password of all these bytes does the same.
// Outside a merge they mean "none", as 0 and an empty password always do.
constexpr uint32_t kAttributeNotGiven = 0xFFFFFFFF;
constexpr char kPasswordNotGiven = '\xFF';

struct ZKS_RecordHead {
  uint32_t securityCode = 0;
  uint32_t groupID = 0;
  char password[kRecordPasswordLength + 1] = {};
  uint32_t uncompressed = 0;          // No value of the record is compressed.
  ZKS_ColumnValue* values = nullptr;  // The values of one column are next to each other; columns come in any order.
};

using ZKS_RecordValues = ZKS_RecordHead;

}  // namespace qmv
