#include "index/postings/postings_update.h"

#include <zunkit/range.h>

#include "foundation/errors.h"
#include "index/postings/block_codec.h"
#include "index/postings/list_edits.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkRowsExpected = 12;
constexpr uint32_t kMarkOtherStructure = 13;
constexpr uint32_t kMarkOtherStructureInMerge = 14;
// A table has no fixed number of entries: a new block's entry is appended, so the one thing that can run out is the
// table's extent.
constexpr uint32_t kMarkTableOutgrown = 10;

// Writing blocks

void AddToTotals(ListFormat format, ZKS_PostingsList list, ZKS_PostingsLocator& locator) {
  CountListEntries(format, list);
  locator.recordCount += list.recordCount;
  locator.positionCount += list.positionCount;
}

// Takes all but the highest block's worth off `list`; the result is empty unless the list is too large for one block.
std::vector<ZKS_PostingsList> TakeLowerBlocks(ListFormat format, ZKS_PostingsList& list) {
  std::vector<ZKS_PostingsList> lower;
  ZKS_PostingsList rest = list;
  list = TakeHighest(format, rest, EntriesThatFitBlock(format, rest));
  while (!rest.values.empty()) lower.push_back(TakeHighest(format, rest, EntriesThatFitBlock(format, rest)));
  return lower;
}

// Stores the block in front of `link`, which then names it.
[[nodiscard]] bool StoreChainedBlock(ZKS_InvertFile& file, const ZKS_PostingsList& list, ListLink& link) {
  BlockPlace place;
  if (!StoreListBlock(file, list, &link, place)) return false;
  link = {place.position};
  return true;
}

[[nodiscard]] bool StoreLowerBlocks(ZKS_InvertFile& file, ZKS_PostingsList& list, ListLink& link) {
  const auto lower = TakeLowerBlocks(file.format(), list);
  return std::all_of(lower.rbegin(), lower.rend(),
                     [&](const auto& part) { return StoreChainedBlock(file, part, link); });
}

void SetHead(ZKS_PostingsLocator& locator, ListLink link) {
  locator.position = link.position;
  locator.isTable = link.toTable;
}

[[nodiscard]] bool PrependList(ZKS_InvertFile& file, ZKS_PostingsList list, ZKS_PostingsLocator& locator) {
  if (list.values.empty()) return true;
  AddToTotals(file.format(), list, locator);
  locator.highestID = HighestListID(file.format(), list);
  ListLink link{locator.position, locator.isTable};
  if (!StoreLowerBlocks(file, list, link) || !StoreChainedBlock(file, list, link)) return false;
  SetHead(locator, link);
  return true;
}

// Changing stored blocks

// One pass over a list from its newest block down, which adds `fresh` or removes `removals`.
struct ListUpdate {
  ZKS_InvertFile& file;
  ZKS_PostingsLocator& locator;
  ZKS_PostingsList fresh;
  std::span<const uint32_t> removals;

  ListWalk walk = StartListWalk(locator);
  uint64_t idBound = uint64_t{locator.highestID} + 1;  // The blocks to come lie below this.
  bool atHead = true;                                  // No block so far is left.
  bool headGone = false;                               // And the locator's highest identifier went with them.
  std::vector<BlockPlace> table;                       // What has become of the first `tableEntriesDone` entries.
  size_t tableEntriesDone = 0;
  bool tableChanged = false;
};

struct VisitedBlock {
  BlockPlace place;
  ListLink link;
  std::vector<ZKS_ChunkExtent> forwarders;  // Between it and the block before.
  ZKS_ChunkExtent extent;                   // Known once it is read.
};

[[nodiscard]] int VisitNextBlock(ListUpdate& update, VisitedBlock& block) {
  const int found = NextListBlock(update.file, update.walk, block.place);
  block.link = update.walk.link;
  block.forwarders = update.walk.forwarders;
  return found;
}

[[nodiscard]] bool FreeExtents(ZKS_InvertFile& file, std::span<const ZKS_ChunkExtent> extents) {
  return std::ranges::all_of(extents, [&](auto extent) { return FreeChunkExtent(file.headed.chunks, extent); });
}

// Makes whatever led to a chained block lead to `target`. Of the chunks on the way only the first, to which the block
// before links, has to stay.
[[nodiscard]] bool Redirect(ListUpdate& update, VisitedBlock& block, ListLink target) {
  std::vector<ZKS_ChunkExtent>& way = block.forwarders;
  way.push_back(block.extent);
  if (update.atHead) {
    SetHead(update.locator, target);
    return FreeExtents(update.file, way);
  }
  uint8_t record[kMaxBlockHeaderSize];
  const size_t length = PackForwardingRecord(update.file.format(), target, record);
  return WriteChunk(update.file.headed.chunks, way.front(), {record, length}) &&
         FreeExtents(update.file, std::span(way).subspan(1));
}

[[nodiscard]] bool FitsExtent(const ZKS_InvertFile& file, ByteSpan bytes, ZKS_ChunkExtent extent) {
  return static_cast<uint32_t>(ChunkExtentSize(file.headed.chunks, bytes.size())) <= extent.size;
}

// Writes the list into the block's extent or, when it has outgrown that, into a new one.
[[nodiscard]] bool RewriteBlock(ZKS_InvertFile& file, const VisitedBlock& block, const ZKS_PostingsList& list,
                                const ListLink* link, BlockPlace& place) {
  ByteSpan bytes;
  if (!EncodeListBlock(file, list, link, bytes, place)) return false;
  if (!FitsExtent(file, bytes, block.extent)) return StoreEncodedBlock(file, bytes, place);
  place.position = block.extent.position;
  return WriteChunk(file.headed.chunks, block.extent, bytes);
}

[[nodiscard]] bool ReplaceChainedBlock(ListUpdate& update, VisitedBlock& block, ZKS_PostingsList list) {
  if (list.values.empty()) return Redirect(update, block, block.link);
  ListLink link = block.link;
  BlockPlace place;
  return StoreLowerBlocks(update.file, list, link) && RewriteBlock(update.file, block, list, &link, place) &&
         (place.position == block.extent.position || Redirect(update, block, {place.position}));
}

[[nodiscard]] bool ReplaceTableBlock(ListUpdate& update, const VisitedBlock& block, ZKS_PostingsList list) {
  ZKS_InvertFile& file = update.file;
  update.tableChanged = true;
  update.table.pop_back();
  if (list.values.empty()) return FreeChunkExtent(file.headed.chunks, block.extent);

  const auto lower = TakeLowerBlocks(file.format(), list);
  BlockPlace place;
  if (!RewriteBlock(file, block, list, nullptr, place)) return false;
  update.table.push_back(place);
  for (const ZKS_PostingsList& part : lower) {
    if (!StoreListBlock(file, part, nullptr, update.table.emplace_back())) return false;
  }
  return place.position == block.extent.position || FreeChunkExtent(file.headed.chunks, block.extent);
}

[[nodiscard]] bool HasRemovalsFor(const ListUpdate& update, const BlockPlace& place) {
  const auto ids = update.removals;
  const uint32_t index = Z_LocateRangeNo(ids.data(), static_cast<uint32_t>(ids.size()), 0, place.lowestID);
  return index < ids.size() && ids[index] < update.idBound;
}

// Returns 1 with the block's new contents in `edited`, 0 when it stays as it is, -1 on failure.
[[nodiscard]] int EditBlock(const ListUpdate& update, const ZKS_PostingsList& stored, const ZKS_PostingsList& additions,
                            PostingsBuffer& edited) {
  const ListFormat format = update.file.format();
  if (additions.values.empty()) return RemoveListIDs(format, stored, update.removals, edited);
  return !MergeLists(format, stored, additions, edited) ? -1 : edited.values.size() != stored.values.size();
}

[[nodiscard]] bool UpdateBlock(ListUpdate& update, VisitedBlock& block, bool isOldest) {
  const ListFormat format = update.file.format();
  if (block.place.inTable()) {
    update.table.push_back(block.place);
    ++update.tableEntriesDone;
  }
  const size_t share = CountEntriesFrom(format, update.fresh, isOldest ? 0 : block.place.lowestID);
  if (share == 0 && !HasRemovalsFor(update, block.place) && !update.headGone) {
    update.atHead = false;
    return true;
  }

  BlockCoder& coder = CoderOf(update.file);
  coder.reader.mode = kCursorLists;
  if (!ReadListBlock(update.file, coder.reader, block.place, block.extent)) return false;
  const ZKS_PostingsList& stored = coder.reader.list;
  const int changed = EditBlock(update, stored, TakeHighest(format, update.fresh, share), coder.edited);
  if (changed < 0) return false;

  const ZKS_PostingsList list = changed ? ViewList(format, coder.edited) : stored;
  if (changed) {
    update.locator.recordCount += list.recordCount - stored.recordCount;
    update.locator.positionCount += uint64_t{list.positionCount} - stored.positionCount;
    if (!(block.place.inTable() ? ReplaceTableBlock(update, block, list) : ReplaceChainedBlock(update, block, list))) {
      return false;
    }
  }
  if (update.atHead) {
    update.locator.highestID = HighestListID(format, list);
    update.atHead = update.headGone = list.values.empty();
  }
  return true;
}

// The table cannot move, since a chained block may link to it.
[[nodiscard]] bool WriteBlockTable(ListUpdate& update) {
  const ListWalk& walk = update.walk;
  update.table.insert(update.table.end(), walk.table.begin() + static_cast<std::ptrdiff_t>(update.tableEntriesDone),
                      walk.table.end());
  const ByteVector bytes = PackBlockTable(update.table);
  if (!FitsExtent(update.file, bytes, walk.tableExtent)) return FailWithMark(kErrIndexInvariant, kMarkTableOutgrown);
  return WriteChunk(update.file.headed.chunks, walk.tableExtent, bytes);
}

[[nodiscard]] bool HasWorkLeft(const ListUpdate& update) {
  return !update.fresh.values.empty() || update.headGone ||
         (!update.removals.empty() && update.removals.front() < update.idBound);
}

[[nodiscard]] bool UpdatePostingsList(ListUpdate update) {
  // The walk is one block ahead, to tell which is the oldest.
  VisitedBlock block;
  VisitedBlock following;
  int found = VisitNextBlock(update, following);
  while (found > 0 && HasWorkLeft(update)) {
    std::swap(block, following);
    found = VisitNextBlock(update, following);
    if (found < 0 || !UpdateBlock(update, block, found == 0)) return false;
    update.idBound = block.place.lowestID;
  }
  if (found < 0 || (update.tableChanged && !WriteBlockTable(update))) return false;
  return PrependList(update.file, update.fresh, update.locator);  // Only a list without blocks leaves any.
}

// Gives back the forwarding records and the table that may be left of a list without records.
[[nodiscard]] bool ReleaseEmptyList(ZKS_InvertFile& file, ZKS_PostingsLocator& locator) {
  ListWalk walk = StartListWalk(std::exchange(locator, {}));
  BlockPlace place;
  const int found = NextListBlock(file, walk, place);
  if (found != 0) return found > 0 && FailOnFile(kErrRecordCount, file.handle());
  return FreeExtents(file, walk.forwarders) && FreeChunkExtent(file.headed.chunks, walk.tableExtent);
}

// Leaves the file failed unless `change` comes to a good end.
template <typename Change>
[[nodiscard]] bool ChangeFile(ZKS_InvertFile& file, Change change) {
  if (file.HasFailed()) return false;
  file.failed = true;
  if (!change()) return false;
  file.failed = false;
  MarkListsChanged(file);
  return true;
}

}  // namespace

[[nodiscard]] bool AddPostingsList(ZKS_InvertFile& file, const ZKS_PostingsList& list, ZKS_PostingsLocator& locator) {
  return ChangeFile(file, [&] {
    const ListFormat format = file.format();
    const bool overlaps = locator.position != 0 && LowestListID(format, list) <= locator.highestID;
    if (list.structure != format.structure) {
      const uint32_t mark = format.HasRows() ? kMarkRowsExpected : kMarkOtherStructure;
      return FailWithMark(kErrIndexInvariant, overlaps ? kMarkOtherStructureInMerge : mark);
    }
    if (!CheckFreshList(format, list)) return false;
    return overlaps ? UpdatePostingsList({file, locator, list}) : PrependList(file, list, locator);
  });
}

[[nodiscard]] bool RemovePostingsIDs(ZKS_InvertFile& file, std::span<const uint32_t> ids,
                                     ZKS_PostingsLocator& locator) {
  return ChangeFile(file, [&] {
    return UpdatePostingsList({file, locator, {}, ids}) &&
           (locator.recordCount != 0 || ReleaseEmptyList(file, locator));
  });
}

}  // namespace qmv
