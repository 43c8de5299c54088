// A reader of one key's postings, wherever they are kept. It has its own copy of the key's entry and its own cursor, so
// the index may move on to other keys; the index must stay open.
//
// A commit of the index's own thread may rewrite or free the list's blocks while the reader is kept. The reader then
// finds its key again, as the commit left it, and goes on from the record that it reached: records ascending give
// those above the last one given, blocks newest first those below the lowest one given. What it gave stays where it
// was, but for positions that it had yet to read: those are refused, since the place they were in may hold others.
#pragma once

#include "index/handle/index_handle.h"
#include "index/postings/postings_cursor.h"

namespace qmv {

// Its fields are reset one by one when a freed reader is made anew (postings_object.cc), which a new field joins.
struct PostingsObject {
  uint32_t mode = 0;  // A postings cursor's.
  ListFormat format;
  KeyPostings key;
  ZKS_InvertFile* file = nullptr;  // Null unless `cursor` is open.
  ZKS_PostingsCursor cursor;
  size_t delivered = 0;  // Of a list in the key's entry: how many of its values have been handed out.

  // Following the commits of its index, or of its index's companion, which may be attached again. Only a list in the
  // postings file has an owner: one in the key's entry is the object's own copy, which no commit touches.
  ZKS_IndexHandle* owner = nullptr;
  bool ofCompanion = false;
  KeyBuffer searched;             // The key, to find it again; only its value and tail are set.
  uint64_t headerWritesSeen = 0;  // As the owner's.
  uint64_t changesSeen = 0;       // Of its index, when it last found its list.
  uint32_t reached = 0;           // The last record handed out, or the lowest of the last block; 0 before the first.
  bool findAgain = false;         // Before the next step: the list may have changed.
  bool positionsLost = false;     // Those of the current block, which was handed out before the change.
  bool skipReached = false;       // Found again since, and what was handed out is yet to be passed over.
  bool ended = false;             // It has said so.
  std::vector<uint32_t> trimmed;  // The values of a block that held records handed out before.

  const PostingsBlock* block = nullptr;  // The current one.
  PostingsBlock listBlock;               // For what is read as a list.
  BlockBuffer listBlockBuffer;
  ByteVector positions;  // The last entry's, decoded.
};

// For the current key of `owner`, or of its companion; null on failure.
[[nodiscard]] std::unique_ptr<PostingsObject> MakePostingsObject(ZKS_IndexHandle& owner, bool ofCompanion,
                                                                 uint32_t mode);
// Frees a reader that MakePostingsObject made; the next one made on this thread may take over its memory.
void FreePostingsObject(PostingsObject* object);

// These return -1 on failure and 0 at the end.

// In mode kCursorAscendingLists: the next records, ascending and each once; returns their number.
[[nodiscard]] int32_t ReadObjectRecords(PostingsObject& object, std::span<uint32_t> out);
// Sets `block` to the next one, or the next that can hold `wantedID` unless that is 0; returns 1.
[[nodiscard]] int32_t SeekObjectGroup(PostingsObject& object, uint32_t wantedID);
// The absolute positions of one entry of `block`; returns their number. Those read on demand are refused, as after a
// commit of this process, where the read met a commit of another process to the index.
[[nodiscard]] int32_t ReadObjectAttribs(PostingsObject& object, const uint32_t* entry, ByteSpan& positions);

// After a step failed on damage that a commit of another process brought about: the object finds its list again as
// the commit left it, and its next step goes on from the record that it reached, as after a commit of its own process.
[[nodiscard]] bool FollowCommitBehindDamage(PostingsObject& object);

// Whether the block's positions, weights and second attributes have been read.
[[nodiscard]] inline bool IsObjectBlockComplete(const PostingsObject& object) {
  return object.cursor.unreadOffset == 0;
}

}  // namespace qmv
