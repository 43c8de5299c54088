// The position frame code, which says what an index keeps of each occurrence, and the postings structure, which says
// how its lists are stored.
#pragma once

#include <cstdint>

namespace qmv {

// Each code up to kFrameWord4 is one higher in a frame with Holoindex elements, whose positions carry an attribute.
constexpr uint8_t kFrameRecordsOnly = 0;
constexpr uint8_t kFrameWord = 1;
constexpr uint8_t kFrameSentenceWord = 3;
constexpr uint8_t kFrameParagraphWord = 5;
constexpr uint8_t kFrameParagraphSentenceWord = 7;
constexpr uint8_t kFrameWord4 = 11;
constexpr uint8_t kFrameAuxiliary = 101;  // Of every .AINV.

constexpr uint8_t kStructureRows = 1;    // Ascending rows through an integer method; before format 6.0.
constexpr uint8_t kStructurePlain = 2;   // Absolute positions.
constexpr uint8_t kStructurePacked = 3;  // Differences, packed as varints.
constexpr uint8_t kStructureCoded = 4;   // Differences, with the whole block through an integer method.

[[nodiscard]] constexpr bool IsPostingsStructure(uint32_t structure) {
  return structure >= kStructureRows && structure <= kStructureCoded;
}

// A position is so many 16-bit numbers followed by so many 32-bit ones.
struct PositionLayout {
  uint8_t shorts = 0;
  uint8_t longs = 0;
};

constexpr PositionLayout LayoutOfCode(uint8_t code) {
  switch (code) {
    case kFrameWord: return {1, 0};
    case kFrameWord + 1: return {1, 1};
    case kFrameSentenceWord:
    case kFrameParagraphWord: return {2, 0};
    case kFrameSentenceWord + 1:
    case kFrameParagraphWord + 1: return {2, 1};
    case kFrameParagraphSentenceWord: return {3, 0};
    case kFrameParagraphSentenceWord + 1: return {3, 1};
    case kFrameWord4: return {0, 1};
    case kFrameWord4 + 1:
    case kFrameAuxiliary: return {0, 2};
    default: return {};
  }
}

// The numbers in a position; those in a row, which begins with the record; and a position's bytes when unpacked.
constexpr uint32_t PositionWordsOfCode(uint8_t code) { return LayoutOfCode(code).shorts + LayoutOfCode(code).longs; }
constexpr uint32_t RowWidthOfCode(uint8_t code) { return 1 + PositionWordsOfCode(code); }
constexpr uint32_t EntryBytesOfCode(uint8_t code) {
  return LayoutOfCode(code).shorts * sizeof(uint16_t) + LayoutOfCode(code).longs * sizeof(uint32_t);
}

// All that must be known to read or write the lists of one index.
struct ListFormat {
  uint8_t frameCode = kFrameRecordsOnly;
  uint8_t structure = kStructurePlain;
  bool weightFlag = false;  // As the postings file has them.
  bool attributeFlag = false;

  [[nodiscard]] constexpr bool HasPositions() const { return PositionWordsOfCode(frameCode) != 0; }
  [[nodiscard]] constexpr bool HasRows() const { return structure == kStructureRows; }
  [[nodiscard]] constexpr bool HasPairs() const { return HasPositions() && !HasRows(); }
  // Only pairs carry these bytes.
  [[nodiscard]] constexpr bool HasWeights() const { return weightFlag && HasPairs(); }
  [[nodiscard]] constexpr bool HasAttributes() const { return attributeFlag && HasPairs(); }
  // The distance between two identifiers in a list's values.
  constexpr uint32_t Stride() const { return HasRows() ? RowWidthOfCode(frameCode) : HasPositions() ? 2 : 1; }
};

}  // namespace qmv
