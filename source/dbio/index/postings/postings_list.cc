/*
 * Counts, checks, copies and splits decoded lists, which are views over memory held elsewhere. An
 * entry takes Stride() values and starts with its identifier. Lists with rows ascend and may
 * repeat an identifier, while the others descend, so the highest entry is at the back of the
 * former and at the front of the latter. In lists of pairs the second value is an offset into the
 * position bytes, and weights and attributes run parallel to the pairs. Check such a list with
 * IsListWellFormed before its offsets are used to copy or split.
 */
#include "index/postings/postings_list.h"

#include <algorithm>
#include <utility>

#include "index/postings/position_codec.h"

namespace qmv {
namespace {

size_t CountRecords(ListFormat format, const ZKS_PostingsList& list) {
  const size_t stride = format.Stride();
  if (!format.HasRows()) return list.values.size() / stride;
  size_t count = 0;
  // Rows of one record are adjacent, so a record is counted where the identifier changes: 3, 3, 7
  // makes two.
  for (size_t i = 0; i < list.values.size(); i += stride) count += i == 0 || list.values[i] != list.values[i - stride];
  return count;
}

size_t CountListPositions(ListFormat format, const ZKS_PostingsList& list) {
  if (!format.HasPairs()) return list.values.size() / format.Stride();
  // The first offset need not be 0, as in what TakeHighest leaves behind. One beyond the bytes
  // makes the count 0.
  const bool hasFirstOffset = list.values.size() > 1 && list.values[1] <= list.positions.size();
  return hasFirstOffset ? CountPositions(format, AllPairPositions(list)) : 0;
}

uint32_t FirstID(const ZKS_PostingsList& list) { return list.values.empty() ? 0 : list.values.front(); }

uint32_t LastID(ListFormat format, const ZKS_PostingsList& list) {
  return list.values.size() < format.Stride() ? 0 : list.values[list.values.size() - format.Stride()];
}

// Bytes that are missing become zeros.
void AppendPairBytes(ByteSpan bytes, size_t first, size_t last, ByteVector& out) {
  if (last <= bytes.size()) {
    AppendBytes(out, bytes.subspan(first, last - first));
  } else {
    // A range that reaches past the end becomes zeros as a whole, which keeps `out` parallel to
    // its pairs.
    out.resize(out.size() + last - first);
  }
}

ByteSpan TakeFront(ByteSpan& bytes, size_t count) {
  // Lists without weights or attributes have empty spans here, and the limit makes taking from
  // them harmless.
  const ByteSpan front = bytes.first(std::min(count, bytes.size()));
  bytes = bytes.subspan(front.size());
  return front;
}

}  // namespace

// A count of 0 means not yet known; others are trusted as they are. Code that changes a list's
// spans must therefore reset its counts.
void CountListEntries(ListFormat format, ZKS_PostingsList& list) {
  if (list.recordCount == 0) list.recordCount = static_cast<uint32_t>(CountRecords(format, list));
  if (list.positionCount == 0) list.positionCount = static_cast<uint32_t>(CountListPositions(format, list));
}

// The view points into `buffer` and must not outlive a change to it.
ZKS_PostingsList ViewList(ListFormat format, const PostingsBuffer& buffer) {
  ZKS_PostingsList list{buffer.values, buffer.positions, buffer.weights, buffer.attributes};
  list.structure = format.structure;
  CountListEntries(format, list);
  return list;
}

void ClearList(PostingsBuffer& buffer) {
  buffer.values.clear();
  buffer.positions.clear();
  buffer.weights.clear();
  buffer.attributes.clear();
}

uint32_t HighestListID(ListFormat format, const ZKS_PostingsList& list) {
  return format.HasRows() ? LastID(format, list) : FirstID(list);
}

uint32_t LowestListID(ListFormat format, const ZKS_PostingsList& list) {
  return format.HasRows() ? FirstID(list) : LastID(format, list);
}

[[nodiscard]] bool IsListWellFormed(ListFormat format, const ZKS_PostingsList& list) {
  if (list.values.size() % format.Stride() != 0) return false;
  if (!format.HasPairs()) return true;
  uint32_t previous = 0;
  for (size_t i = 1; i < list.values.size(); i += 2) {
    // Offsets may repeat but not fall: 0, 4, 4, 9 passes with 9 position bytes, and 0, 6, 4 does
    // not. As they never fall, testing the last against the size covers them all.
    if (list.values[i] < previous) return false;
    previous = list.values[i];
  }
  return previous <= list.positions.size();
}

void AppendListEntries(ListFormat format, const ZKS_PostingsList& list, size_t first, size_t last,
                       PostingsBuffer& out) {
  // With nothing to take, `first` may equal the list's length, and the offset read below would lie
  // past the end.
  if (first == last) return;
  const size_t stride = format.Stride();
  const size_t start = out.values.size();
  const std::span<const uint32_t> taken = list.values.subspan(first * stride, (last - first) * stride);
  out.values.insert(out.values.end(), taken.begin(), taken.end());
  if (!format.HasPairs()) return;

  const uint32_t begin = list.values[2 * first + 1];
  // An entry's bytes end where the next entry's begin, and the last one's at the end of all
  // positions.
  const size_t end = 2 * last < list.values.size() ? list.values[2 * last + 1] : list.positions.size();
  // May wrap below zero, which the addition undoes. With 10 bytes in `out` and `begin` at 30,
  // offsets 30 and 34 become 10 and 14. It must be computed before the positions are appended.
  const auto shift = static_cast<uint32_t>(out.positions.size() - begin);
  for (size_t i = start + 1; i < out.values.size(); i += 2) out.values[i] += shift;
  AppendBytes(out.positions, list.positions.subspan(begin, end - begin));
  if (format.HasWeights()) AppendPairBytes(list.weights, first, last, out.weights);
  if (format.HasAttributes()) AppendPairBytes(list.attributes, first, last, out.attributes);
}

ZKS_PostingsList TakeHighest(ListFormat format, ZKS_PostingsList& list, size_t count) {
  const size_t valueCount = count * format.Stride();
  // Taking everything hands over the counts too and leaves an empty list of the same structure.
  // Past this point at least one entry remains.
  if (valueCount == list.values.size()) return std::exchange(list, {.structure = list.structure});

  ZKS_PostingsList taken{.structure = list.structure};
  // Both parts now have unknown counts, for CountListEntries to fill in.
  list.recordCount = list.positionCount = 0;
  if (format.HasRows()) {
    taken.values = list.values.last(valueCount);
    list.values = list.values.first(list.values.size() - valueCount);
    return taken;
  }
  taken.values = list.values.first(valueCount);
  list.values = list.values.subspan(valueCount);
  if (format.HasPairs()) {
    // `list` already starts at the first entry that stays, so its offset ends the taken bytes.
    // With offsets 0, 5, 9 and a count of 2, that is 9. The remaining list keeps all its position
    // bytes, since its offsets still count from their start.
    taken.positions = list.positions.first(list.values[1]);
    taken.weights = TakeFront(list.weights, count);
    taken.attributes = TakeFront(list.attributes, count);
  }
  return taken;
}

// Walks down from the highest identifier and stops at the first one below `id`: for 9, 7, 4 and an
// `id` of 7 the result is 2.
size_t CountEntriesFrom(ListFormat format, const ZKS_PostingsList& list, uint32_t id) {
  const size_t total = CountListItems(format, list);
  size_t count = 0;
  while (count < total && IDFromTop(format, list, count) >= id) ++count;
  return count;
}

}  // namespace qmv
