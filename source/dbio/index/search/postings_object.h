// A reader of one key's postings, wherever they are kept. It has its own copy of the key's entry and its own cursor, so
// the index may move on to other keys; the index must stay open.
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

  const PostingsBlock* block = nullptr;  // The current one.
  PostingsBlock listBlock;               // For what is read as a list.
  BlockBuffer listBlockBuffer;
  ByteVector positions;  // The last entry's, decoded.
};

// For the index's current key; null on failure.
[[nodiscard]] std::unique_ptr<PostingsObject> MakePostingsObject(ZKS_IndexHandle& index, uint32_t mode);
// Frees a reader that MakePostingsObject made; the next one made on this thread may take over its memory.
void FreePostingsObject(PostingsObject* object);

// These return -1 on failure and 0 at the end.

// In mode kCursorAscendingLists: the next records, ascending and each once; returns their number.
[[nodiscard]] int32_t ReadObjectRecords(PostingsObject& object, std::span<uint32_t> out);
// Sets `block` to the next one, or the next that can hold `wantedID` unless that is 0; returns 1.
[[nodiscard]] int32_t SeekObjectGroup(PostingsObject& object, uint32_t wantedID);
// The absolute positions of one entry of `block`; returns their number.
[[nodiscard]] int32_t ReadObjectAttribs(PostingsObject& object, const uint32_t* entry, ByteSpan& positions);

// Whether the block's positions, weights and second attributes have been read.
[[nodiscard]] inline bool IsObjectBlockComplete(const PostingsObject& object) {
  return object.cursor.unreadOffset == 0;
}

}  // namespace qmv
