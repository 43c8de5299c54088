#include "foundation/keys.h"

#include <array>
#include <string_view>

#include "foundation/characters.h"
#include "foundation/date_parts.h"
#include "foundation/number_forms.h"

namespace qmv {
namespace {

constexpr size_t kBCD32Size = sizeof(ZKU_Number::asBCD32);
constexpr char kDummyString[] = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0";  // and the tail

[[nodiscard]] const uint8_t* BytesOf(const void* key) { return static_cast<const uint8_t*>(key); }
[[nodiscard]] const char* TextOf(const void* key) { return static_cast<const char*>(key); }

template <typename T>
int Order(T left, T right) {
  return (left > right) - (left < right);
}

// --- Sizes ---

template <size_t kSize>
int FixedValueSize(const void*) {
  return kSize;
}

template <size_t kSize>
int FixedStoredSize(const void* key) {
  return kSize + 1 + (BytesOf(key)[kSize] & kKeyExtraMask);
}

template <size_t kSize>
void ClearFixedTail(void* key) {
  static_cast<uint8_t*>(key)[kSize] = 0;
}

template <size_t kSize>
[[nodiscard]] const void* FixedDummy(int* size) {
  static constexpr auto kDummy = [] {
    std::array<uint8_t, kSize + 1> key = {};
    std::fill_n(key.begin(), kSize, kDummyKeyByte);
    return key;
  }();
  if (size) *size = kDummy.size();
  return kDummy.data();
}

int GetStringValueSize(const void* key) { return static_cast<int>(strnlen(TextOf(key), kMaxStringKeyText) + 1); }

int GetStringStoredSize(const void* key) {
  const size_t tail = std::strlen(TextOf(key)) + 1;
  return static_cast<int>(tail + 1 + (BytesOf(key)[tail] & kKeyExtraMask));
}

void ClearStringKeyTail(void* key) { static_cast<uint8_t*>(key)[std::strlen(TextOf(key)) + 1] = 0; }

// --- Orders ---

// The dummy is no number, so it is told by its bits.
template <typename Real, typename Bits>
int CompareReals(const void* left, const void* right) {
  const Bits leftBits = LoadLE<Bits>(left), rightBits = LoadLE<Bits>(right);
  if (leftBits == rightBits) return 0;
  if (leftBits == ~Bits{0} || rightBits == ~Bits{0}) return Order(leftBits, rightBits);
  return LoadLE<Real>(left) > LoadLE<Real>(right) ? 1 : -1;
}

// The ascending order reversed, but with the dummy still last.
template <size_t kSize>
int Descending(int ascending, const void* left, const void* right) {
  const bool hasDummy = IsDummyValue({BytesOf(left), kSize}) || IsDummyValue({BytesOf(right), kSize});
  return Order(ascending, 0) * (hasDummy ? 1 : -1);
}

template <size_t kSize>
constexpr KeyKindFuncs FixedKind(int (*compare)(const void*, const void*),
                                 int (*compareDescent)(const void*, const void*)) {
  return {FixedStoredSize<kSize>, compare,        nullptr,          ClearFixedTail<kSize>,
          FixedValueSize<kSize>,  compareDescent, FixedDummy<kSize>};
}

// By KeyKind.
constexpr KeyKindFuncs kKinds[] = {
    FixedKind<sizeof(float)>(FloatKeyCompare, FloatKeyCompareDescent),
    FixedKind<sizeof(double)>(DoubleKeyCompare, DoubleKeyCompareDescent),
    FixedKind<sizeof(uint32_t)>(Int32KeyCompare, Int32KeyCompareDescent),
    FixedKind<sizeof(uint64_t)>(LargeKeyCompare, LargeKeyCompareDescent),
    FixedKind<kBCD32Size>(BCD32KeyCompare, BCD32KeyCompareDescent),
    FixedKind<kPackedDateSize>(DateKeyCompare, DateKeyCompareDescent),
    {GetStringStoredSize, StringKeyCompare, ShortenStringSeparator, ClearStringKeyTail, GetStringValueSize,
     StringKeyCompareDescent, StringKeyDume},
};

}  // namespace

const KeyKindFuncs& FuncsOfKeyKind(KeyKind kind) { return kKinds[static_cast<size_t>(kind)]; }

[[nodiscard]] bool ShortenStringSeparator(uint32_t charset, char* separator, const char* right, const char* lower) {
  const std::string_view current = separator, whole = right;
  if (whole == kDummyString) return false;
  for (size_t length = 0; length < whole.size();) {
    length += CharLength(whole.substr(length), charset);
    const std::string_view prefix = whole.substr(0, length);
    if (length >= whole.size() || length >= current.size()) break;
    if (current.starts_with(prefix)) continue;
    if (current > prefix) break;
    if (prefix <= lower) continue;
    std::memmove(separator, right, length);
    separator[length] = separator[length + 1] = '\0';
    return true;
  }
  return false;
}

}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int FloatKeyCompare(const void* left, const void* right) {
  return CompareReals<float, uint32_t>(left, right);
}
ZKF_NODISCARD int DoubleKeyCompare(const void* left, const void* right) {
  return CompareReals<double, uint64_t>(left, right);
}
ZKF_NODISCARD int Int32KeyCompare(const void* left, const void* right) {
  return Order(LoadLE<uint32_t>(left), LoadLE<uint32_t>(right));
}
ZKF_NODISCARD int LargeKeyCompare(const void* left, const void* right) {
  return Order(LoadLE<uint64_t>(left), LoadLE<uint64_t>(right));
}
ZKF_NODISCARD int DateKeyCompare(const void* left, const void* right) {
  return std::memcmp(left, right, kPackedDateSize);
}
ZKF_NODISCARD int StringKeyCompare(const void* left, const void* right) {
  return std::strcmp(TextOf(left), TextOf(right));
}

// The digits are the magnitude, so among negative numbers the order is reversed.
ZKF_NODISCARD int BCD32KeyCompare(const void* left, const void* right) {
  const int order = Order(std::memcmp(left, right, kBCD32Size), 0);
  return (*BytesOf(left) | *BytesOf(right)) & kBCD32SignBit ? order : -order;
}

ZKF_NODISCARD int FloatKeyCompareDescent(const void* left, const void* right) {
  return Descending<sizeof(float)>(FloatKeyCompare(left, right), left, right);
}

ZKF_NODISCARD int DoubleKeyCompareDescent(const void* left, const void* right) {
  return Descending<sizeof(double)>(DoubleKeyCompare(left, right), left, right);
}

ZKF_NODISCARD int Int32KeyCompareDescent(const void* left, const void* right) {
  return Descending<sizeof(uint32_t)>(Int32KeyCompare(left, right), left, right);
}

ZKF_NODISCARD int LargeKeyCompareDescent(const void* left, const void* right) {
  return Descending<sizeof(uint64_t)>(LargeKeyCompare(left, right), left, right);
}

ZKF_NODISCARD int BCD32KeyCompareDescent(const void* left, const void* right) {
  return Descending<kBCD32Size>(BCD32KeyCompare(left, right), left, right);
}

// A missing part below the year sorts last in this order too; a missing year is simply the greatest.
ZKF_NODISCARD int DateKeyCompareDescent(const void* left, const void* right) {
  const auto [leftPart, rightPart] = std::mismatch(BytesOf(left), BytesOf(left) + kPackedDateSize, BytesOf(right));
  const size_t at = leftPart - BytesOf(left);
  if (at == kPackedDateSize) return 0;
  const int order = Order(*leftPart, *rightPart);
  const bool partIsMissing = at >= kPackedYearSize && std::max(*leftPart, *rightPart) == kDummyKeyByte;
  return partIsMissing ? order : Descending<kPackedDateSize>(order, left, right);
}

ZKF_NODISCARD int StringKeyCompareDescent(const void* left, const void* right) {
  const int dummyOrder = Order(StringKeyCompare(left, kDummyString) == 0, StringKeyCompare(right, kDummyString) == 0);
  return dummyOrder != 0 ? dummyOrder : StringKeyCompare(right, left);
}

ZKF_NODISCARD const void* FloatKeyDume(int* size) { return FixedDummy<sizeof(float)>(size); }
ZKF_NODISCARD const void* DoubleKeyDume(int* size) { return FixedDummy<sizeof(double)>(size); }
ZKF_NODISCARD const void* Int32KeyDume(int* size) { return FixedDummy<sizeof(uint32_t)>(size); }
ZKF_NODISCARD const void* LargeKeyDume(int* size) { return FixedDummy<sizeof(uint64_t)>(size); }
ZKF_NODISCARD const void* BCD32KeyDume(int* size) { return FixedDummy<kBCD32Size>(size); }
ZKF_NODISCARD const void* DateKeyDume(int* size) { return FixedDummy<kPackedDateSize>(size); }

ZKF_NODISCARD const void* StringKeyDume(int* size) {
  if (size) *size = sizeof kDummyString;
  return kDummyString;
}
