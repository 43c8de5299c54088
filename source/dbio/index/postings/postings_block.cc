/*
 * Converts lists to the block form, with its descending runs of records, and back. ListToBlockForm
 * passes the records to AddEntry, which lengthens the last run or opens a new one; positions are
 * encoded afresh for rows and only referred to for pairs. BlockFormToList and WriteBlockRecords go
 * the other way through ForEachEntry, which joins a run's upper bits to the low byte of each
 * entry.
 */
#include "index/postings/postings_block.h"

#include "index/postings/position_codec.h"

namespace qmv {
namespace {

struct RunBuilder {
  std::span<uint32_t> groups;  // Both have room for a word a record.
  std::span<uint32_t> entries;
  size_t groupCount = 0;
  size_t entryCount = 0;
};

// After 0x1205 the group word is 0x1200; 0x1203 raises it to 0x1201. For 0x11FF the gap is 0x1201
// - 0x1100 = 0x101, so a new group opens. The bound also keeps a full run's length from carrying
// into the upper bits.
inline void AddEntry(RunBuilder& runs, uint32_t id, size_t offset) {
  const uint32_t upper = id & ~kLowIDMask;
  // The last group's word exceeds `upper` by its run's length less one exactly when it has the same upper bits.
  if (runs.groupCount > 0 && runs.groups[runs.groupCount - 1] - upper < kLowIDMask) {
    ++runs.groups[runs.groupCount - 1];
  } else {
    runs.groups[runs.groupCount++] = upper;
  }
  // The cast drops what an offset has above 24 bits.
  runs.entries[runs.entryCount++] = static_cast<uint32_t>(offset << kEntryOffsetShift) | (id & kLowIDMask);
}

ByteSpan AddRows(ListFormat format, ZKS_PostingsList rows, RunBuilder& runs, ByteVector& memory) {
  const auto bytes = RoomIn(memory, MaxEncodedPositionBytes(format, CountListItems(format, rows)));
  for (size_t offset = 0; !rows.values.empty();) {
    const ZKS_PostingsList record = TakeHighestRecord(format, rows);
    AddEntry(runs, record.values[0], offset);
    offset += EncodePositions(format, record.values.data() + 1, CountListItems(format, record), format.Stride(),
                              bytes.data() + offset);
  }
  // Rows store positions unpacked, so the room asked for is exactly what was written, and the last
  // entry's positions end with it.
  return bytes;
}

// Calls `visit(id, entry)` in the order of the entries.
template <typename Visit>
void ForEachEntry(const PostingsBlock& block, Visit visit) {
  const uint32_t* entry = block.entries.data();
  for (const uint32_t group : block.groups) {
    const uint32_t upper = group & ~kLowIDMask;
    for (const uint32_t* end = entry + RunLength(group); entry != end; ++entry)
      visit(upper | (*entry & kLowIDMask), *entry);
  }
}

}  // namespace

PostingsBlock ListToBlockForm(ListFormat format, const ZKS_PostingsList& list, BlockBuffer& buffer) {
  const size_t count = CountListItems(format, list);
  const auto words = RoomIn(buffer.words, 2 * count);
  // In the worst case each record has a group of its own, hence half of the words for either.
  RunBuilder runs{words.first(count), words.last(count)};
  PostingsBlock block;
  if (format.HasRows()) {
    block.positions = AddRows(format, list, runs, buffer.bytes);
  } else if (format.HasPairs()) {
    // Offsets are made relative to the first: 100, 108, 120 become 0, 8, 20.
    for (size_t i = 0; i < count; ++i) AddEntry(runs, list.values[2 * i], list.values[2 * i + 1] - list.values[1]);
    block.positions = AllPairPositions(list);
    if (format.HasWeights() && list.weights.size() >= count) block.weights = list.weights.first(count);
    if (format.HasAttributes() && list.attributes.size() >= count) block.attributes = list.attributes.first(count);
  } else {
    for (const uint32_t id : list.values) AddEntry(runs, id, 0);
  }
  block.groups = runs.groups.first(runs.groupCount);
  block.entries = runs.entries.first(runs.entryCount);
  return block;
}

[[nodiscard]] bool BlockFormToList(ListFormat format, const PostingsBlock& block, std::vector<uint32_t>& values,
                                   ZKS_PostingsList& list) {
  values.resize(block.entries.size() * format.Stride());
  uint32_t* out = values.data();
  uint64_t offset = 0;
  if (format.HasPairs()) {
    // Summing the steps also restores offsets that have outgrown their 24 bits.
    ForEachEntry(block, [&](uint32_t id, uint32_t entry) {
      // After 0xFFFFF0 a stored 0x10 is a step of 0x20, giving 0x1000010. This needs each step to
      // be below kEntryOffsetLimit.
      offset += ((entry >> kEntryOffsetShift) - offset) % kEntryOffsetLimit;
      *out++ = id;
      *out++ = static_cast<uint32_t>(offset);
    });
  } else {
    ForEachEntry(block, [&](uint32_t id, uint32_t) { *out++ = id; });
  }
  // The sums never fall, so checking the last one covers them all.
  if (offset > block.positions.size()) return false;

  list = {values, block.positions, block.weights, block.attributes};
  list.structure = format.structure;
  CountListEntries(format, list);
  return true;
}

void WriteBlockRecords(const PostingsBlock& block, uint32_t* out) {
  // Entries descend, so filling from the back yields ascending records.
  out += block.entries.size();
  ForEachEntry(block, [&](uint32_t id, uint32_t) { *--out = id; });
}

}  // namespace qmv
