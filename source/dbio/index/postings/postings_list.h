// An inverted list in memory: the records that hold one key, and where they hold it.
#pragma once

#include <span>
#include <vector>

#include "index/postings/frame_code.h"
#include "kit/bytes.h"

namespace qmv {

// A view; the areas may lie anywhere. The values are
//
//   rows               a row for each position: the record, then the position's numbers; ascending
//   without positions  the records, descending
//   with positions     pairs of a record and the offset in `positions` where its own begin; records descending
//
// A pair's positions (position_codec.h) reach to the next pair's offset, the last one's to the end.
struct ZKS_PostingsList {
  std::span<const uint32_t> values;
  ByteSpan positions;
  ByteSpan weights;          // A byte for each pair. Where a file needs these and they are missing, it gets zeros.
  ByteSpan attributes;       // Likewise.
  uint32_t recordCount = 0;  // 0: not counted yet.
  uint32_t positionCount = 0;
  uint8_t structure = 0;
};

// The memory of a list, to be used again and again.
struct PostingsBuffer {
  std::vector<uint32_t> values;
  ByteVector positions;
  ByteVector weights;
  ByteVector attributes;
};

// Where a list lies in the postings file, as its key's entry records it.
struct ZKS_PostingsLocator {
  uint64_t position = 0;  // Of the head chunk; 0 for no list.
  uint64_t positionCount = 0;
  uint32_t recordCount = 0;
  uint32_t highestID = 0;
  bool isTable = false;  // The head chunk is a block table.
};

// Fills in the counts that are 0. Without positions a record counts as one position.
void CountListEntries(ListFormat format, ZKS_PostingsList& list);
// The buffer's list, counted.
ZKS_PostingsList ViewList(ListFormat format, const PostingsBuffer& buffer);
void ClearList(PostingsBuffer& buffer);

// 0 for an empty list.
uint32_t HighestListID(ListFormat format, const ZKS_PostingsList& list);
uint32_t LowestListID(ListFormat format, const ZKS_PostingsList& list);

// Whether the values are whole rows or pairs, and the offsets ascend within the positions.
[[nodiscard]] bool IsListWellFormed(ListFormat format, const ZKS_PostingsList& list);

// The rest of this file is for well-formed lists.

// The number of its entries: rows, records or pairs.
inline size_t CountListItems(ListFormat format, const ZKS_PostingsList& list) {
  return list.values.size() / format.Stride();
}
// The record of the entry at `index`, counting from the end where the highest is.
inline uint32_t IDFromTop(ListFormat format, const ZKS_PostingsList& list, size_t index) {
  return list.values[format.HasRows() ? list.values.size() - (index + 1) * format.Stride() : index * format.Stride()];
}

// The positions of the pair at `index`, and of all pairs.
inline ByteSpan PairPositions(const ZKS_PostingsList& list, size_t index) {
  const size_t begin = list.values[2 * index + 1];
  const size_t end = 2 * index + 3 < list.values.size() ? list.values[2 * index + 3] : list.positions.size();
  return list.positions.subspan(begin, end - begin);
}
inline ByteSpan AllPairPositions(const ZKS_PostingsList& list) {
  return list.values.empty() ? ByteSpan() : list.positions.subspan(list.values[1]);
}

// Appends the entries from `first` up to `last`, in the order in which they lie.
void AppendListEntries(ListFormat format, const ZKS_PostingsList& list, size_t first, size_t last, PostingsBuffer& out);

// Takes the `count` entries with the highest identifiers off `list` and returns them.
ZKS_PostingsList TakeHighest(ListFormat format, ZKS_PostingsList& list, size_t count);
// How many of them have an identifier of at least `id`.
size_t CountEntriesFrom(ListFormat format, const ZKS_PostingsList& list, uint32_t id);
// Takes the entries of the highest record off a list that is not empty.
inline ZKS_PostingsList TakeHighestRecord(ListFormat format, ZKS_PostingsList& list) {
  const uint32_t id = IDFromTop(format, list, 0);
  const size_t total = CountListItems(format, list);
  size_t count = 1;
  while (count < total && IDFromTop(format, list, count) == id) ++count;
  return TakeHighest(format, list, count);
}

}  // namespace qmv
