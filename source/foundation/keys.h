// Typed keys.
//
//   value        4, 8, 16 or 7 bytes; or a text and its NUL
//   tail byte    its low six bits count the extra bytes
//   extra bytes  these and the tail's high bits belong to the index that stores the key
//
// The dummy key of a kind has a value of all ones. It ends every key tree, and marks an absent value in records.
#pragma once

#include <qmvkernel/foundation.h>

#include <algorithm>
#include <cstring>

#include "kit/bytes.h"

namespace qmv {

enum class KeyKind : uint8_t { kFloat, kDouble, kInt32, kLarge, kBCD32, kDate, kString };

// An unknown kind of number is a float.
constexpr KeyKind KeyKindOfNumber(uint32_t numberKind) {
  return numberKind <= kNumberBCD32 ? static_cast<KeyKind>(numberKind) : KeyKind::kFloat;
}

constexpr uint8_t kKeyExtraMask = 0x3F;
constexpr uint8_t kDummyKeyByte = 0xFF;
constexpr size_t kMaxStringKeyText = 255;

[[nodiscard]] inline bool IsDummyValue(ByteSpan value) {
  return std::ranges::all_of(value, [](uint8_t byte) { return byte == kDummyKeyByte; });
}

// What can be done with the keys of one kind.
struct KeyKindFuncs {
  int (*storedSize)(const void* key);
  int (*compare)(const void* left, const void* right);
  // Null for all but strings.
  bool (*shortenSeparator)(uint32_t charset, char* separator, const char* right, const char* lower);
  void (*clearTail)(void* key);
  int (*valueSize)(const void* key);  // A string's counts at most kMaxStringKeyText bytes and the NUL.
  int (*compareDescent)(const void* left, const void* right);
  const void* (*dummy)(int* storedSize);
};

const KeyKindFuncs& FuncsOfKeyKind(KeyKind kind);

// When a page splits: replaces `separator` by the shortest prefix of `right` that sorts after it and after `lower`, if
// that is shorter than both. The prefix gets its NUL and a clear tail.
[[nodiscard]] bool ShortenStringSeparator(uint32_t charset, char* separator, const char* right, const char* lower);

}  // namespace qmv
