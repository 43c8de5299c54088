// The header of a key file: 80 bytes in an .IDX, 64 in an .AIDX. The key tree follows it.
//
//    0  f32  format version          20  u32  flags
//    4  u8   kind                    24  u64  head of the free chain
//    5       creation stamp          32  u64  end of the file
//   12       modification stamp      48  f64  positions of all keys
//                                    56  u32  character set of the keys
//        .AIDX                 value index             document index
//   40   u8 has an .AINV       u32 record mark         u32 record mark
//   44                         u8  key type            u32 gone records
//   45                         u8  has an .INV
//   60   u8 integer method     u32 baseline rate       u32 baseline rate
//   64                         u64 baseline size       u64 baseline size
//   72                         u8  integer method      u16 lexical sign
//   74                                                 u8  integer method
//   76                         u32 gone records
#pragma once

#include <zunkit/file.h>

#include <atomic>
#include <cstdint>

#include "foundation/file_version.h"
#include "foundation/keys.h"

namespace qmv {

enum class IndexKind : uint8_t {
  kAux = 1,  // The feature dictionary that accompanies a document index.
  kValue = 3,
  kDocument = 4,
};

// Of a value index; the others' keys are texts.
enum class IndexKeyType : uint8_t { kNone = 0, kDate = 1, kNumber = 2, kChar = 3 };

enum IndexFlag : uint32_t {
  kIndexCompact = 0x1,          // No key has changed since the file was created or rebuilt.
  kIndexSettingsTaken = 0x2,    // By the first writer, from the database's definition.
  kIndexBaselineCleared = 0x4,  // Older files have arbitrary bytes there.
  kIndexWantsCompaction = 0x8,
  kIndexNumberKindBits = 0xF0,
  kIndexPackedPostings = 0x1000,  // Postings structure 3.
  kIndexCodecPostings = 0x2000,   // Postings structure 4.
  kIndexRootWeights = 0x4000,
  kIndexUnusable = 0x8000,
  kIndexGenerationBits = 0xFFFF0000,  // Of the removed-record filter that the last rebuild applied.
};
constexpr int kIndexNumberKindShift = 4;

// Of new indexes. Older ones keep their postings as rows.
constexpr float kIndexVersion = 6.0F;

// Of the modification stamp, which every save advances.
constexpr uint64_t kIndexStampOffset = 12;

struct IndexHeader {
  float version = kIndexVersion;
  IndexKind kind = IndexKind::kDocument;
  PackedDate created{}, modified{};
  uint32_t flags = 0;
  uint64_t freeChain = 0;
  uint64_t end = 0;
  uint32_t recordMark = 0;   // Records up to this identifier are indexed.
  uint32_t goneRecords = 0;  // Of those, how many the last optimisation found gone.
  IndexKeyType keyType = IndexKeyType::kNone;
  bool hasPostingsFile = false;  // Not kept for a document index, which always has one.
  double totalPositions = 0;
  uint32_t charset = 0;
  uint32_t baselineRate = 0;  // The loaders' speed of insertion, and the file's size when it was measured.
  uint64_t baselineSize = 0;
  uint16_t lexicalSign = 0;
  uint8_t intMethod = 0;
};

constexpr uint32_t IndexHeaderSize(IndexKind kind) { return kind == IndexKind::kAux ? 64 : 80; }
// An unknown kind of number is a float.
constexpr uint8_t IndexNumberKind(const IndexHeader& header) {
  const uint8_t kind = (header.flags & kIndexNumberKindBits) >> kIndexNumberKindShift;
  return kind <= kNumberBCD32 ? kind : uint8_t{kNumberFloat};
}
[[nodiscard]] constexpr bool HasTextKeys(const IndexHeader& header) {
  return header.kind != IndexKind::kValue || header.keyType == IndexKeyType::kChar;
}
constexpr KeyKind IndexKeyKind(const IndexHeader& header) {
  if (HasTextKeys(header)) return KeyKind::kString;
  return header.keyType == IndexKeyType::kDate ? KeyKind::kDate : KeyKindOfNumber(IndexNumberKind(header));
}

// Refuses an unknown version, kind or key type, and an index that is marked unusable.
[[nodiscard]] bool ReadIndexHeader(HZFILE file, IndexHeader& header);
[[nodiscard]] bool WriteIndexHeader(HZFILE file, const IndexHeader& header);
// How many headers this process has written, or tried to, and how often it has found a file changed by another
// process as a handle attached to the read cache, which then lets go of what it kept of that file, for every handle of
// it: a reader that has seen the count before need not look at its own header again. Only WriteIndexHeader and the
// read cache count it up.
extern std::atomic<uint64_t> indexHeaderWrites;
inline uint64_t CountIndexHeaderWrites() {
  return indexHeaderWrites.load(std::memory_order_acquire) + Z_CountOutsideChanges();
}
// How many index files this process has made. A reader whose files another may have taken the place of has seen
// another count: a file is made before it takes a place. Files that another process puts in their place are not
// looked for: the reader keeps its own.
extern std::atomic<uint64_t> indexFilesMade;
inline uint64_t CountIndexFilesMade() { return indexFilesMade.load(std::memory_order_acquire); }

// Fills a new file with the header, whose `end` it sets, and an empty tree for the header's kind of keys.
[[nodiscard]] bool WriteEmptyIndex(HZFILE file, IndexHeader& header);

}  // namespace qmv
