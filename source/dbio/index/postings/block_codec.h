// The body of a list's block in each postings structure.
//
//   rows    the rows through the integer method, a column for each number
//   plain   u32 group words; the entries (postings_block.h), as u32 with offsets from the body's start or, without
//           positions, as single bytes; positions; weights; attributes
//   packed  the identifier part: Z_CompressINT32 of the group count and of the entry count, Z_CompressINT64As of the
//           group words and of the entries; then positions, weights and attributes
//   coded   one stream through the integer method: entry count, group words, entries, the positions in 16-bit units
//           (32-bit where the frame has no others), weights, attributes
//
// The last two store differences: a group word's upper bits less the next one's, and an entry's offset less that of
// the one before. Under a header the last group word's upper bits are left out, since the lowest identifier has them.
#pragma once

#include "codec/int_codec.h"
#include "index/postings/postings_cursor.h"
#include "index/postings/postings_file.h"

namespace qmv {

// A postings file's working memory.
struct BlockCoder {
  IntEncoderPtr encoder;
  IntDecoderPtr decoder;
  BlockBuffer form;
  std::vector<uint32_t> stream;
  ByteVector encoded;

  // Of updates.
  ZKS_PostingsCursor reader;
  PostingsBuffer edited;
};

BlockCoder& CoderOf(ZKS_InvertFile& file);

// How many of a list's highest entries one block can take, whose offsets have 24 bits. Never part of a record.
size_t EntriesThatFitBlock(ListFormat format, const ZKS_PostingsList& list);

// Encodes a well-formed list that is not empty and fits a block: for a chain when there is a `link`, else for a table.
// Fills all of `place` but the position. The bytes last until the file's next use.
[[nodiscard]] bool EncodeListBlock(ZKS_InvertFile& file, const ZKS_PostingsList& list, const ListLink* link,
                                   ByteSpan& bytes, BlockPlace& place);
// Gives them a new chunk. That of a chained block has room for a forwarding record.
[[nodiscard]] bool StoreEncodedBlock(ZKS_InvertFile& file, ByteSpan bytes, BlockPlace& place);
// Both in one.
[[nodiscard]] bool StoreListBlock(ZKS_InvertFile& file, const ZKS_PostingsList& list, const ListLink* link,
                                  BlockPlace& place);

// Not for rows. The block refers to `body` and `buffer`; of a packed body only the identifier part is looked at.
[[nodiscard]] bool DecodeListBlock(ZKS_InvertFile& file, ListFormat format, const BlockPlace& place, ByteSpan body,
                                   BlockBuffer& buffer, PostingsBlock& block);
[[nodiscard]] bool DecodeRows(ZKS_InvertFile& file, ByteSpan body, std::vector<uint32_t>& rows);

// The identifier part of a packed body, read as far as its counts.
struct PackedIDs {
  size_t groupCount = 0;
  size_t entryCount = 0;
  ByteSpan words;    // The group words, then the entries.
  ByteSpan trailer;  // What follows the part.
};

// For readers of records alone, who decode a packed block in two steps and so can choose where its records go. The
// bytes are refused as DecodeListBlock refuses them.
[[nodiscard]] bool OpenPackedIDs(ZKS_InvertFile& file, ListFormat format, const BlockPlace& place, ByteSpan body,
                                 PackedIDs& ids);
// Writes the records as WriteBlockRecords would: `ids.entryCount` of them, ascending. `groups` is working memory.
[[nodiscard]] bool DecodePackedRecords(ZKS_InvertFile& file, const PackedIDs& ids, uint32_t lowestID,
                                       std::vector<uint32_t>& groups, uint32_t* out);
[[nodiscard]] bool DecodeFirstRowID(ZKS_InvertFile& file, ByteSpan body, uint32_t& id);

}  // namespace qmv
