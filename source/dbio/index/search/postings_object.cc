#include "index/search/postings_object.h"

#include <zunkit/file.h>

#include <memory>

#include "foundation/errors.h"
#include "index/postings/position_codec.h"
#include "index/search/index_search.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkNoCurrentKey = 2021;
constexpr uint32_t kMarkBadObjectMode = 2022;
constexpr uint32_t kMarkNotForRecords = 2023;
constexpr uint32_t kMarkEntryOutsideBlock = 2025;
constexpr uint32_t kMarkPositionsBeforeChange = 2026;

int32_t FailedCheck(uint32_t mark) {
  FailWithMark(kErrAccessCheck, mark);
  return -1;
}

template <typename T, size_t kSize>
std::span<const T> MovedOnto(std::span<const T> view, const std::array<T, kSize>& from,
                             const std::array<T, kSize>& to) {
  return view.empty() ? std::span<const T>() : std::span(to.data() + (view.data() - from.data()), view.size());
}

// A decoded entry's list lies in its own storage, so the copy's list is made to lie in the copy's.
void CopyKeyPostings(const KeyPostings& from, KeyPostings& to) {
  to.locator = from.locator;
  to.values = from.values;
  to.block = from.block;
  to.list = from.list;
  to.list.values = MovedOnto(from.list.values, from.values, to.values);
  to.list.positions = MovedOnto(from.list.positions, from.block, to.block);
  to.list.weights = MovedOnto(from.list.weights, from.block, to.block);
  to.list.attributes = MovedOnto(from.list.attributes, from.block, to.block);
}

// Opening the cursor restarts it. A reader of no list in the file, made anew or found again after a commit moved its
// list into the key's entry, has an empty one, so that nothing of a block read before is taken for its own.
[[nodiscard]] bool OpenListReader(PostingsObject& object, ZKS_IndexHandle& index) {
  ZKS_PostingsCursor& cursor = object.cursor;
  object.delivered = 0;
  object.file = object.key.InFile() ? index.postings.get() : nullptr;
  const bool positionsOnDemand = cursor.positionsOnDemand;
  if (object.file && !OpenPostingsCursor(*object.file, object.key.locator, cursor, object.mode)) return false;
  if (!object.file && cursor.mode != 0) ResetPostingsCursor(cursor);
  cursor.positionsOnDemand = positionsOnDemand;
  return true;
}

// The search decoded the key's entry as it arrived on the key, so the object copies that.
[[nodiscard]] bool OpenObject(PostingsObject& object, ZKS_IndexHandle& index) {
  if (!index.onKey) return FailWithMark(kErrAccessCheck, kMarkNoCurrentKey);
  CopyKeyPostings(index.keyPostings, object.key);
  const bool known = object.key.InFile() || (object.mode >= kCursorBlocks && object.mode <= kCursorLists);
  return (known || FailWithMark(kErrAccessCheck, kMarkBadObjectMode)) && OpenListReader(object, index);
}

// Rows ascend and repeat their record; the other structures descend.
[[nodiscard]] int32_t ReadShortList(PostingsObject& object, std::span<uint32_t> out) {
  const std::span<const uint32_t> values = object.key.list.values;
  const size_t stride = object.format.Stride();
  const auto recordAt = [&](size_t i) { return values[object.format.HasRows() ? i : values.size() - stride - i]; };
  size_t count = 0;
  for (size_t& i = object.delivered; i < values.size() && count < out.size(); i += stride) {
    if (i == 0 || recordAt(i) != recordAt(i - stride)) out[count++] = recordAt(i);
  }
  return static_cast<int32_t>(count);
}

void TakeListAsBlock(PostingsObject& object, const ZKS_PostingsList& list) {
  object.listBlock = ListToBlockForm(object.format, list, object.listBlockBuffer);
  object.block = &object.listBlock;
}

// Following the index's changes, which is out of line: the calls before a change cost only a compare.

[[nodiscard]] ZKS_IndexHandle* IndexOf(PostingsObject& object) {
  ZKS_IndexHandle& owner = *object.owner;
  if (!object.ofCompanion) return &owner;
  return AttachAuxIndex(owner) ? owner.aux.get() : nullptr;
}

[[nodiscard]] bool Ascends(const PostingsObject& object) { return object.mode == kCursorAscendingLists; }

// Of the last block handed out, the record on the side towards which the object goes on. Entries descend in a block.
uint32_t FarthestRecord(const PostingsObject& object, const PostingsBlock& block) {
  const auto record = [](uint32_t group, uint32_t entry) { return (group & ~kLowIDMask) | (entry & kLowIDMask); };
  return Ascends(object) ? record(block.groups.front(), block.entries.front())
                         : record(block.groups.back(), block.entries.back());
}

void NoteReached(PostingsObject& object) {
  if (object.block && !object.block->entries.empty()) object.reached = FarthestRecord(object, *object.block);
}

// The list may have changed since the object last read it, and its postings file may be closed.
void NoteChange(PostingsObject& object) {
  object.findAgain = true;
  object.file = nullptr;
  object.positionsLost = !IsObjectBlockComplete(object);
  NoteReached(object);
}

// An object over a list in the key's entry reads its own copy, which no change touches: it has no owner to follow.
[[gnu::cold]] [[nodiscard]] bool FollowChanges(PostingsObject& object) {
  const uint64_t writes = CountIndexHeaderWrites();
  bool changed = false;
  if (object.owner && !FollowSearchCommits(*object.owner, changed)) return false;
  object.headerWritesSeen = writes;
  if (!object.owner) return true;
  if (object.owner->changesFollowed == object.changesSeen) return true;
  object.changesSeen = object.owner->changesFollowed;
  NoteChange(object);
  return true;
}

// An object that has come to the end of its list stays there, and so does one whose key has gone.
[[nodiscard]] bool FindListAgain(PostingsObject& object) {
  object.findAgain = object.positionsLost = false;
  if (object.ended) return true;
  ZKS_IndexHandle* index = IndexOf(object);
  bool found = false;
  if (!index || !FindKeyPostingsAgain(*index, object.searched, object.key, found)) {
    object.findAgain = true;
    return false;
  }
  if (!found) {
    object.key.locator = {};
    object.key.list = {};
    object.ended = true;
    return true;
  }
  object.skipReached = object.reached != 0;
  object.format = GetListFormat(*index);  // A rebuild writes the lists of an old index in the layout of today.
  object.findAgain = !OpenListReader(object, *index);  // A reader left half open is opened again first.
  return !object.findAgain;
}

// Before a step of an object that its index's thread may have passed.
[[nodiscard]] bool MustFollow(const PostingsObject& object) {
  return CountIndexHeaderWrites() != object.headerWritesSeen || object.findAgain;
}

[[nodiscard]] bool CatchUp(PostingsObject& object) {
  return FollowChanges(object) && (!object.findAgain || FindListAgain(object));
}

// What is left of a list once the records that were handed out before it was found again are passed over.
void PassOverReached(const PostingsObject& object, ZKS_PostingsList& list) {
  const ListFormat format = object.format;
  if (Ascends(object)) {
    list = TakeHighest(format, list, CountEntriesFrom(format, list, object.reached + 1));
  } else {
    (void)TakeHighest(format, list, CountEntriesFrom(format, list, object.reached));
  }
}

[[nodiscard]] int32_t ReadRecords(PostingsObject& object, std::span<uint32_t> out) {
  // Either reader hands out at most out.size() records, which the caller's int32_t capacity bounds.
  const auto count = static_cast<int32_t>(object.file ? ReadCursorRecords(*object.file, object.cursor, out)
                                                      : ReadShortList(object, out));
  object.ended = count == 0;
  return count;
}

[[gnu::cold]] [[nodiscard]] int32_t ReadRecordsAfterChange(PostingsObject& object, std::span<uint32_t> out) {
  if (!CatchUp(object)) return -1;
  int32_t count = 0;
  do {
    count = ReadRecords(object, out);
    object.findAgain = count < 0;  // What was handed out is passed over again, from a reader opened anew.
    if (count <= 0) return count;
    if (object.skipReached) {
      const auto passed = std::ranges::upper_bound(out.first(count), object.reached) - out.begin();
      std::copy(out.begin() + passed, out.begin() + count, out.begin());
      count -= static_cast<int32_t>(passed);
    }
  } while (count == 0);
  object.skipReached = false;
  object.reached = out[count - 1];
  return count;
}

[[nodiscard]] int32_t StepObject(PostingsObject& object, uint32_t wantedID) {
  if (!object.file) {
    object.ended = object.delivered == object.key.list.values.size();
    if (object.ended) return 0;
    object.delivered = object.key.list.values.size();
    TakeListAsBlock(object, object.key.list);
    return 1;
  }
  const int result = StepPostingsCursor(*object.file, object.cursor, wantedID);
  object.ended = result == 0;
  if (result <= 0) return result;
  if (object.mode == kCursorBlocks || object.mode == kCursorSeekBlocks) {
    object.block = &object.cursor.block;
  } else {
    TakeListAsBlock(object, object.cursor.list);
  }
  return 1;
}

// The current block's list, whose memory the next step may use.
[[nodiscard]] bool ListOfBlock(PostingsObject& object, ZKS_PostingsList& list) {
  ZKS_PostingsCursor& cursor = object.cursor;
  if (object.block != &cursor.block) {
    list = object.file ? cursor.list : object.key.list;
  } else if (object.format.HasRows()) {
    list = {.values = cursor.values, .structure = kStructureRows};  // The rows that the block was made of.
  } else if (!LoadBlockPositions(*object.file, cursor)) {
    return false;
  } else if (!BlockFormToList(object.format, cursor.block, object.trimmed, list)) {
    return FailOnFile(kErrPositionOffsets, object.file->handle());
  }
  return true;
}

// Makes the current block hold only what lies beyond the records handed out before the list was found again. `left`
// tells whether anything does.
[[nodiscard]] bool TrimBlock(PostingsObject& object, bool& left) {
  ZKS_PostingsList list;
  if (!ListOfBlock(object, list)) return false;
  PassOverReached(object, list);
  left = !list.values.empty();
  if (left) TakeListAsBlock(object, list);
  return true;
}

// Steps until a block holds something beyond the records reached, and makes it hold only that.
[[nodiscard]] int32_t StepBeyondReached(PostingsObject& object, uint32_t wantedID) {
  for (;; wantedID = 0) {
    if (const int32_t result = StepObject(object, wantedID); result <= 0) return result;
    bool left = false;
    if (!TrimBlock(object, left)) return -1;
    if (left) return 1;
  }
}

// Blocks newest first go on below the record reached: a wanted identifier above it asks for the block that holds the
// next one, unless blocks may be sought backwards. Blocks oldest first pass over those that lie wholly below it.
[[gnu::cold]] [[nodiscard]] int32_t SeekAfterChange(PostingsObject& object, uint32_t wantedID) {
  const bool caughtUp = CatchUp(object);
  object.block = nullptr;
  if (!caughtUp) return -1;
  if (object.mode == kCursorSeekBlocks && wantedID != 0) object.skipReached = false;
  if (!object.skipReached) return StepObject(object, wantedID);
  if (!Ascends(object)) {
    object.ended = object.reached <= 1;  // Nothing lies below.
    if (object.ended) return 0;
    if (wantedID == 0 || wantedID >= object.reached) wantedID = object.reached - 1;
  }
  const int32_t result = StepBeyondReached(object, wantedID);
  object.skipReached = false;
  object.findAgain = result < 0;  // What was handed out is passed over again, from a reader opened anew.
  return result;
}

// Only the key's own bytes are copied: most keys are short.
void FollowOwner(PostingsObject& object, ZKS_IndexHandle& owner, bool ofCompanion) {
  const ZKS_IndexHandle& index = ofCompanion ? *owner.aux : owner;
  object.owner = &owner;
  object.ofCompanion = ofCompanion;
  object.changesSeen = owner.changesFollowed;
  CopyKeyValue(index.tree, object.searched, index.cursor.entry.key.data());
}

// The last reader freed on a thread, kept for the next one made there, so that a run of lookups allocates its working
// memory once. No more than this is kept, so that one long list does not pin its buffers.
constexpr size_t kMaxSpareBytes = 256 << 10;
thread_local std::unique_ptr<PostingsObject> spareReader;

template <typename T>
size_t BytesHeld(const std::vector<T>& memory) {
  return memory.capacity() * sizeof(T);
}

size_t BytesHeld(const BlockBuffer& buffer) { return BytesHeld(buffer.words) + BytesHeld(buffer.bytes); }

// Makes it a reader as new, with its working memory, unless that is more than `maxBytes`. The memory's contents are
// stale, as a reopened cursor's are; the key is set whole by the next reader made, and the cursor is made empty then,
// once, by opening it or else by a reset.
[[nodiscard]] bool RenewWithin(PostingsObject& object, size_t maxBytes) {
  ZKS_PostingsCursor& cursor = object.cursor;
  const size_t held = BytesHeld(cursor.buffer) + BytesHeld(object.listBlockBuffer) + BytesHeld(cursor.stored) +
                      BytesHeld(object.positions) + BytesHeld(cursor.places) + BytesHeld(cursor.kept) +
                      BytesHeld(cursor.values) + BytesHeld(cursor.walk.forwarders) + BytesHeld(cursor.walk.table) +
                      BytesHeld(object.trimmed);
  if (held > maxBytes) return false;
  object.mode = 0;
  object.format = {};
  object.file = nullptr;
  object.delivered = 0;
  object.owner = nullptr;  // What else of following an owner the next object needs, it sets as it is made.
  object.reached = 0;
  object.findAgain = object.positionsLost = object.skipReached = object.ended = false;
  object.block = nullptr;
  object.listBlock = {};
  return true;
}

// How often a step is made again after its reads met a commit of another process, as a find is.
constexpr int kMostStepsAfterCommitsMet = 3;

// Where a step of the object begins, so that it may begin there again.
struct StepStart {
  uint32_t reached;
  bool ended;
};

// The step is made again as after a change: the list found again, and what was handed out before it passed over.
void BeginStepAgain(PostingsObject& object, const StepStart& start) {
  object.reached = start.reached;
  object.ended = start.ended;
  object.block = nullptr;
  object.file = nullptr;
  object.findAgain = true;
  object.positionsLost = object.skipReached = false;
}

// After `step`, one of whose reads found a file changed by another process (its count of such changes was `seen`
// before): the blocks that it read from then on may be of after that change, even of a save under way, under the
// list's places of before, and may read as a list with no sign of damage. The object's index then reads its files
// again as they are, waiting out a save under way, and the step is made again from where it began. A change of other
// files leaves the step as it was made.
template <typename Step>
[[gnu::cold]] [[nodiscard]] int32_t StepAgainPastCommits(PostingsObject& object, const StepStart& start, uint64_t seen,
                                                         int32_t result, Step step) {
  for (int again = 0; again < kMostStepsAfterCommitsMet && Z_CountOutsideChanges() != seen; ++again) {
    bool changed = false;
    const bool followed = FollowCommitsMet(*object.owner, changed);
    if (followed && !changed) break;
    seen = Z_CountOutsideChanges();
    BeginStepAgain(object, start);
    if (!followed) return -1;
    result = step();
  }
  return result;
}

// Makes `step`, and again where one of its reads met a commit of another process. A list in the key's entry is the
// object's own copy, which no commit touches.
template <typename Step>
[[nodiscard]] int32_t StepPastCommitsMet(PostingsObject& object, Step step) {
  if (!object.owner) return step();
  const StepStart start{object.reached, object.ended};
  const uint64_t seen = Z_CountOutsideChanges();
  const int32_t result = step();
  if (Z_CountOutsideChanges() == seen) [[likely]]
    return result;
  return StepAgainPastCommits(object, start, seen, result, step);
}

// After a read of positions on demand found a file changed by another process: the bytes that it read from then on
// may be of after that change, under the block's records of before. Where the change was a commit of the index, they
// are refused, now and at each later call, as after a commit of this process; a change of other files leaves them as
// they were read.
[[gnu::cold]] [[nodiscard]] bool KeepPositionsPastCommitsMet(PostingsObject& object, uint64_t unreadOffset) {
  const uint64_t changesSeen = object.changesSeen;
  if (!FollowChanges(object)) return false;
  if (object.changesSeen == changesSeen) return true;
  object.cursor.unreadOffset = unreadOffset;
  object.positionsLost = true;
  return FailWithMark(kErrAccessCheck, kMarkPositionsBeforeChange);
}

[[nodiscard]] bool ReadPositionsOnDemand(PostingsObject& object) {
  if (object.positionsLost) return FailWithMark(kErrAccessCheck, kMarkPositionsBeforeChange);
  const uint64_t seen = Z_CountOutsideChanges();
  const uint64_t unreadOffset = object.cursor.unreadOffset;
  const bool read = ReadDeferredPositions(*object.file, object.cursor);
  if (Z_CountOutsideChanges() == seen) [[likely]]
    return read;
  return KeepPositionsPastCommitsMet(object, unreadOffset) && read;
}

}  // namespace

[[nodiscard]] std::unique_ptr<PostingsObject> MakePostingsObject(ZKS_IndexHandle& owner, bool ofCompanion,
                                                                 uint32_t mode) {
  ZKS_IndexHandle& index = ofCompanion ? *owner.aux : owner;
  std::unique_ptr<PostingsObject> object = std::move(spareReader);
  if (!object) object = std::make_unique<PostingsObject>();
  object->mode = mode;
  object->format = GetListFormat(index);
  object->headerWritesSeen = owner.headerWritesSeen;
  if (!OpenObject(*object, index)) return nullptr;
  if (object->key.InFile()) FollowOwner(*object, owner, ofCompanion);
  return object;
}

void FreePostingsObject(PostingsObject* object) {
  std::unique_ptr<PostingsObject> owned(object);
  if (owned && !spareReader && RenewWithin(*owned, kMaxSpareBytes)) spareReader = std::move(owned);
}

[[nodiscard]] int32_t ReadObjectRecords(PostingsObject& object, std::span<uint32_t> out) {
  if (object.mode != kCursorAscendingLists) return FailedCheck(kMarkNotForRecords);
  object.block = nullptr;
  return StepPastCommitsMet(object, [&] {
    if (MustFollow(object)) return ReadRecordsAfterChange(object, out);
    const int32_t count = ReadRecords(object, out);
    if (count > 0) object.reached = out[count - 1];
    return count;
  });
}

[[nodiscard]] int32_t SeekObjectGroup(PostingsObject& object, uint32_t wantedID) {
  if (object.file) NoteReached(object);  // A step that fails leaves no block to tell it by.
  return StepPastCommitsMet(object, [&] {
    if (MustFollow(object)) return SeekAfterChange(object, wantedID);
    object.block = nullptr;
    return StepObject(object, wantedID);
  });
}

[[nodiscard]] bool FollowCommitBehindDamage(PostingsObject& object) {
  if (!object.owner || !FollowCommitBehindDamage(*object.owner)) return false;
  object.headerWritesSeen = CountIndexHeaderWrites();
  object.changesSeen = object.owner->changesFollowed;
  NoteChange(object);
  return true;
}

[[nodiscard]] int32_t ReadObjectAttribs(PostingsObject& object, const uint32_t* entry, ByteSpan& positions) {
  positions = {};
  if (CountIndexHeaderWrites() != object.headerWritesSeen && !FollowChanges(object)) return -1;
  if (!object.format.HasPositions() || !object.block) return 0;
  if (!IsObjectBlockComplete(object) && !ReadPositionsOnDemand(object)) return -1;
  const std::span<const uint32_t> entries = object.block->entries;
  if (std::less()(entry, entries.data()) || !std::less()(entry, entries.data() + entries.size())) {
    return FailedCheck(kMarkEntryOutsideBlock);
  }

  ByteSpan stored;
  int64_t count = -1;
  if (GetEntryPositions(*object.block, entry - entries.data(), stored)) {
    const size_t room = MaxDecodedPositionBytes(object.format, stored.size());
    if (object.positions.size() < room) object.positions.resize(room);
    count = DecodePositions(object.format, stored, object.positions.data());
  }
  if (count < 0) {
    FailOnFile(kErrPositionOffsets, object.file ? object.file->handle() : nullptr);
    return -1;
  }
  positions = {object.positions.data(), static_cast<size_t>(count) * EntryBytesOfCode(object.format.frameCode)};
  return static_cast<int32_t>(count);  // The positions of one entry of one block.
}

}  // namespace qmv
