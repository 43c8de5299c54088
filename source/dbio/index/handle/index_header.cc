/*
 * Moves the header of a key file between its bytes and an IndexHeader. One table of offsets,
 * ForEachField, serves both directions, so a field added there is read and written at the same
 * place. Reading fills the struct first and judges it afterwards. Writing also advances a
 * process-wide count by which open readers learn that they must look again, and a new index gets
 * its tree before the header that bounds it.
 */
#include "index/handle/index_header.h"

#include <atomic>

#include "foundation/errors.h"
#include "index/tree/key_tree.h"
#include "kit/files.h"

namespace qmv {
namespace {

using HeaderImage = std::array<uint8_t, IndexHeaderSize(IndexKind::kDocument)>;

// Calls `field(offset, member)` for each member that the header's kind stores. The kind comes before what depends on
// it.
template <typename Header, typename Field>
void ForEachField(Header& header, Field field) {
  field(0, header.version);
  field(4, header.kind);
  field(5, header.created);
  field(kIndexStampOffset, header.modified);
  field(20, header.flags);
  field(24, header.freeChain);
  field(32, header.end);
  field(48, header.totalPositions);
  field(56, header.charset);
  // On a read, the call for offset 4 has just filled `kind`, so the file itself picks the branch.
  // An unknown kind is read in the document layout and refused only later, by HasKnownKeys.
  if (header.kind == IndexKind::kAux) {
    field(40, header.hasPostingsFile);
    field(60, header.intMethod);
    return;
  }
  field(40, header.recordMark);
  field(60, header.baselineRate);
  field(64, header.baselineSize);
  if (header.kind == IndexKind::kValue) {
    field(44, header.keyType);
    field(45, header.hasPostingsFile);
    field(72, header.intMethod);
    field(76, header.goneRecords);
  } else {
    field(44, header.goneRecords);
    field(72, header.lexicalSign);
    field(74, header.intMethod);
  }
}

[[nodiscard]] bool HasKnownKeys(const IndexHeader& header) {
  if (header.kind != IndexKind::kValue) return header.kind == IndexKind::kAux || header.kind == IndexKind::kDocument;
  return header.keyType >= IndexKeyType::kDate && header.keyType <= IndexKeyType::kChar;
}

}  // namespace

[[nodiscard]] bool ReadIndexHeader(HZFILE file, IndexHeader& header) {
  HeaderImage image;  // The shorter header is followed by padding.
  // The kind is not known yet, so the longest header, 80 bytes, is asked for whatever the file is.
  if (!ReadExactAt(file, 0, image)) return false;
  header = {};
  ForEachField(header, [&]<typename T>(size_t offset, T& member) {
    // A bool may only hold 0 or 1, so a byte such as 7 is turned into true instead of being copied
    // in.
    if constexpr (std::is_same_v<T, bool>) {
      member = image[offset] != 0;
    } else {
      std::memcpy(&member, &image[offset], sizeof member);
    }
  });
  if (!CheckFileVersion(header.version, file)) return false;
  if (header.flags & kIndexUnusable) return Fail(kErrFileRefused);
  return HasKnownKeys(header) || Fail(kErrUnknownIndexKind);
}

std::atomic<uint64_t> indexHeaderWrites;
std::atomic<uint64_t> indexFilesMade;

[[nodiscard]] bool WriteIndexHeader(HZFILE file, const IndexHeader& header) {
  // Zeroed, so that bytes no field covers, such as 46 and 47 of a value index, reach the file as
  // 0.
  HeaderImage image{};
  ForEachField(header, [&](size_t offset, const auto& member) { std::memcpy(&image[offset], &member, sizeof member); });
  const bool written = WriteAllAt(file, 0, std::span(image).first(IndexHeaderSize(header.kind)));
  // Raised only after the write: a reader that noted an earlier raise could still read the old
  // header and then see no reason to look again.
  indexHeaderWrites.fetch_add(1, std::memory_order_release);  // A write that failed may have changed some bytes.
  return written;
}

[[nodiscard]] bool WriteEmptyIndex(HZFILE file, IndexHeader& header) {
  // Raised before WriteIndexHeader raises its own count, so a reader woken by that one finds this
  // one changed too.
  indexFilesMade.fetch_add(1, std::memory_order_release);
  const uint64_t start = IndexHeaderSize(header.kind);
  const uint64_t treeSize = CreateKeyTree(file, start, IndexKeyKind(header));
  header.freeChain = 0;
  // With a tree of 4096 bytes, a document index ends at 80 + 4096 = 4176 and an auxiliary one at
  // 64 + 4096 = 4160. A tree size of 0 is a failure, and then no header is written.
  header.end = start + treeSize;
  return treeSize != 0 && WriteIndexHeader(file, header);
}

}  // namespace qmv
