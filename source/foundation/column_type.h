// What kind of column, number or database a definition describes.
#pragma once

#include <qmvkernel/foundation.h>

#include <string_view>

#include "kit/ascii.h"

namespace qmv {

enum class ColumnType : uint8_t { kUnknown, kDate, kNumber, kChar, kPhrase, kDocument, kBit };

// One letter tells each type.
constexpr ColumnType ColumnTypeOf(std::string_view typeName) {
  // A missing letter reads as NUL and matches no test, so an empty name gives kUnknown.
  const char first = typeName.empty() ? '\0' : AsciiUpper(typeName[0]);
  const char second = typeName.size() < 2 ? '\0' : AsciiUpper(typeName[1]);
  // The first test that matches wins, so their order matters. "DO" is a document and "DA" a date
  // by the second letter; "NA" is a number because N is tested before A, but "CA" is a date
  // because C comes last.
  if (first == 'P') return ColumnType::kPhrase;
  if (second == 'O') return ColumnType::kDocument;
  if (first == 'B') return ColumnType::kBit;
  if (first == 'N') return ColumnType::kNumber;
  if (second == 'A') return ColumnType::kDate;
  return first == 'C' ? ColumnType::kChar : ColumnType::kUnknown;
}

// Two characters are all that the tests look at, so the field needs no NUL.
constexpr ColumnType ColumnTypeOf(const ZKS_ColumnDict& column) { return ColumnTypeOf({column.typeName, 2}); }

// Its text is cut into terms.
[[nodiscard]] constexpr bool IsTextType(ColumnType type) {
  return type == ColumnType::kPhrase || type == ColumnType::kDocument;
}
// Its values are keys.
[[nodiscard]] constexpr bool IsKeyType(ColumnType type) {
  return type == ColumnType::kDate || type == ColumnType::kNumber || type == ColumnType::kChar;
}

// Codes from 0 to this one are floats, and the code itself is the number of decimals.
constexpr uint8_t kLastFloatCode = 6;
constexpr uint8_t kInt32Code = 9, kLargeCode = 18, kBCD32Code = 32;
// A double's decimals are its code less kFirstDoubleCode, which gives 0 to 14.
constexpr uint8_t kFirstDoubleCode = 100, kLastDoubleCode = 114;

struct NumberType {
  uint8_t kind;
  uint8_t decimals;
  uint8_t width;  // of the stored form; 0 for an invalid code
};

// For instance, 3 is a float with 3 decimals in 4 bytes, and 102 a double with 2 decimals in 8.
// Codes in the gaps, such as 7 or 50, are invalid and have width 0.
constexpr NumberType NumberTypeOf(uint8_t numberCode) {
  if (numberCode <= kLastFloatCode) return {kNumberFloat, numberCode, sizeof(float)};
  if (numberCode == kInt32Code) return {kNumberInt32, 0, sizeof(uint32_t)};
  if (numberCode == kLargeCode) return {kNumberLarge, 0, sizeof(uint64_t)};
  if (numberCode == kBCD32Code) return {kNumberBCD32, 0, sizeof(ZKU_Number::asBCD32)};
  if (numberCode < kFirstDoubleCode || numberCode > kLastDoubleCode) return {kNumberInvalid, 0, 0};
  return {kNumberDouble, static_cast<uint8_t>(numberCode - kFirstDoubleCode), sizeof(double)};
}

// Test for 0 before dividing by this width or stepping through values with it.
constexpr uint8_t NumberCodeWidth(uint8_t numberCode) { return NumberTypeOf(numberCode).width; }

[[nodiscard]] constexpr bool IsLexiconDatabase(uint32_t dbType) {
  return dbType == kDBTypeSegment || dbType == kDBTypeCustom || dbType == kDBTypeStop || dbType == kDBTypeSecondStop ||
         dbType == kDBTypeCustomOnly || dbType == kDBTypeEntity;
}

}  // namespace qmv
