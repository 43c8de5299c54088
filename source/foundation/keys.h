// Typed keys.
//
//   value        4, 8, 16 or 7 bytes; or a text and its NUL
//   tail byte    its low six bits count the extra bytes
//   extra bytes  these and the tail's high bits belong to the index that stores the key
//
// The dummy key of a kind has a value of all ones. It ends every key tree, and marks an absent value in records.
#pragma once

#include <qmvkernel/foundation.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <climits>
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

// Bytes that CompareTextKeyWords may read past the NUL of either text.
constexpr size_t kTextKeyOverread = 15;

[[nodiscard]] inline int TextKeyByteAt(const char* text, size_t at) {
  return static_cast<int>(static_cast<uint8_t>(text[at]));
}

// The order of CompareTextKeyWords, a 64-bit word at a time, where SSE2 is absent: it reads at most 7 bytes past a NUL.
// The lowest high bit of `ends` is that of the first NUL; those above it do not count.
[[nodiscard]] inline int CompareTextKeyEightBytes(const char* left, const char* right) {
  constexpr uint64_t kLowBits = 0x0101010101010101, kHighBits = 0x8080808080808080;
  for (size_t at = 0;; at += sizeof(uint64_t)) {
    const uint64_t l = LoadLE<uint64_t>(left + at), r = LoadLE<uint64_t>(right + at);
    const uint64_t ends = (l - kLowBits) & ~l & kHighBits;
    if (const uint64_t stops = (l ^ r) | ends; stops != 0) {
      const size_t byte = at + std::countr_zero(stops) / CHAR_BIT;
      return TextKeyByteAt(left, byte) - TextKeyByteAt(right, byte);
    }
  }
}

// The order of StringKeyCompare, taken many bytes at a time, for texts that may each be read kTextKeyOverread bytes
// past their NUL: those in a key page, whose guard or the zeros of its cache page lie behind it, and those in a key
// buffer whose text ends well before the buffer does. The first byte that differs or ends the left text decides, as
// unsigned bytes. Reads go in steps from the texts' starts and stop at the step that holds the left text's NUL or the
// first difference, which is at or before the right text's NUL.
[[nodiscard]] inline int CompareTextKeyWords(const char* left, const char* right) {
#if defined(__SSE2__)
  constexpr size_t kStep = kTextKeyOverread + 1;
  for (size_t at = 0;; at += kStep) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + at));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + at));
    const __m128i goesOn = _mm_andnot_si128(_mm_cmpeq_epi8(l, _mm_setzero_si128()), _mm_cmpeq_epi8(l, r));
    const auto stops = static_cast<uint32_t>(_mm_movemask_epi8(goesOn)) ^ ((1U << kStep) - 1);
    if (stops != 0) {
      const size_t byte = at + std::countr_zero(stops);
      return TextKeyByteAt(left, byte) - TextKeyByteAt(right, byte);
    }
  }
#else
  return CompareTextKeyEightBytes(left, right);
#endif
}

// When a page splits: replaces `separator` by the shortest prefix of `right` that sorts after it and after `lower`, if
// that is shorter than both. The prefix gets its NUL and a clear tail.
[[nodiscard]] bool ShortenStringSeparator(uint32_t charset, char* separator, const char* right, const char* lower);

}  // namespace qmv
