#include "index/search/postings_object.h"

#include <memory>

#include "foundation/errors.h"
#include "index/postings/position_codec.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkNoCurrentKey = 2021;
constexpr uint32_t kMarkBadObjectMode = 2022;
constexpr uint32_t kMarkNotForRecords = 2023;
constexpr uint32_t kMarkEntryOutsideBlock = 2025;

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

// The search decoded the key's entry as it arrived on the key, so the object copies that.
[[nodiscard]] bool OpenObject(PostingsObject& object, ZKS_IndexHandle& index) {
  if (!index.onKey) return FailWithMark(kErrAccessCheck, kMarkNoCurrentKey);
  CopyKeyPostings(index.keyPostings, object.key);
  if (!object.key.InFile()) {
    const bool known = object.mode >= kCursorBlocks && object.mode <= kCursorLists;
    return known || FailWithMark(kErrAccessCheck, kMarkBadObjectMode);
  }
  object.file = index.postings.get();
  return !object.file || OpenPostingsCursor(*object.file, object.key.locator, object.cursor, object.mode);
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
  return count;
}

void TakeListAsBlock(PostingsObject& object, const ZKS_PostingsList& list) {
  object.listBlock = ListToBlockForm(object.format, list, object.listBlockBuffer);
  object.block = &object.listBlock;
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
// stale, as a reopened cursor's are; the key is set whole by the next reader made.
[[nodiscard]] bool RenewWithin(PostingsObject& object, size_t maxBytes) {
  ZKS_PostingsCursor& cursor = object.cursor;
  const size_t held = BytesHeld(cursor.buffer) + BytesHeld(object.listBlockBuffer) + BytesHeld(cursor.stored) +
                      BytesHeld(object.positions) + BytesHeld(cursor.places) + BytesHeld(cursor.kept) +
                      BytesHeld(cursor.values) + BytesHeld(cursor.walk.forwarders) + BytesHeld(cursor.walk.table);
  if (held > maxBytes) return false;
  object.mode = 0;
  object.format = {};
  object.file = nullptr;
  ResetPostingsCursor(cursor);
  object.delivered = 0;
  object.block = nullptr;
  object.listBlock = {};
  return true;
}

}  // namespace

std::unique_ptr<PostingsObject> MakePostingsObject(ZKS_IndexHandle& index, uint32_t mode) {
  std::unique_ptr<PostingsObject> object = std::move(spareReader);
  if (!object) object = std::make_unique<PostingsObject>();
  object->mode = mode;
  object->format = GetListFormat(index);
  return OpenObject(*object, index) ? std::move(object) : nullptr;
}

void FreePostingsObject(PostingsObject* object) {
  std::unique_ptr<PostingsObject> owned(object);
  if (owned && !spareReader && RenewWithin(*owned, kMaxSpareBytes)) spareReader = std::move(owned);
}

int32_t ReadObjectRecords(PostingsObject& object, std::span<uint32_t> out) {
  if (object.mode != kCursorAscendingLists) return FailedCheck(kMarkNotForRecords);
  object.block = nullptr;
  return object.file ? ReadCursorRecords(*object.file, object.cursor, out) : ReadShortList(object, out);
}

int32_t SeekObjectGroup(PostingsObject& object, uint32_t wantedID) {
  object.block = nullptr;
  if (!object.file) {
    if (object.delivered == object.key.list.values.size()) return 0;
    object.delivered = object.key.list.values.size();
    TakeListAsBlock(object, object.key.list);
    return 1;
  }
  if (const int result = StepPostingsCursor(*object.file, object.cursor, wantedID); result <= 0) return result;
  if (object.mode == kCursorBlocks || object.mode == kCursorSeekBlocks) {
    object.block = &object.cursor.block;
  } else {
    TakeListAsBlock(object, object.cursor.list);
  }
  return 1;
}

int32_t ReadObjectAttribs(PostingsObject& object, const uint32_t* entry, ByteSpan& positions) {
  positions = {};
  if (!object.format.HasPositions() || !object.block) return 0;
  if (object.file && !LoadBlockPositions(*object.file, object.cursor)) return -1;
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
  return count;
}

}  // namespace qmv
