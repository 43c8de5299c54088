// How a key's entry in the tree holds its postings, or tells where they are. The tail byte says which:
//
//   0          A single record, in the value's low half.
//   bit 7 set  A short list, in the value and on into the extra bytes: u8 number of values, u8 number of position
//              bytes, then values, positions, weights and second attributes.
//   otherwise  A list in the postings file. The value holds the number of records and, above it, the highest; the extra
//              bytes are twice the number of positions plus the table flag, then the list's position, both packed.
//
// Before format 6.0 a short list is up to four bare values, the first in the entry's value. A long one has its position
// there, and as extra bytes three words: records, positions, and four times the highest record.
#pragma once

#include "index/postings/postings_list.h"
#include "index/tree/key_tree.h"

namespace qmv {

struct ZKS_IndexHandle;

// A decoded entry. It cannot be copied, because `list` points into it.
struct KeyPostings {
  static constexpr size_t kMaxBlock = 32;

  KeyPostings() = default;
  KeyPostings(const KeyPostings&) = delete;
  KeyPostings& operator=(const KeyPostings&) = delete;

  [[nodiscard]] bool InFile() const { return locator.position != 0; }

  ZKS_PostingsLocator locator;  // Its counts and highest record are filled for a short list too.
  ZKS_PostingsList list;        // Empty when the list is in the file.
  std::array<uint32_t, kMaxBlock / sizeof(uint32_t)> values;
  std::array<uint8_t, kMaxBlock> block;
};

// A damaged entry fails the index's tree.
[[nodiscard]] bool DecodeKeyEntry(ZKS_IndexHandle& index, const TreeEntry& entry, KeyPostings& postings);

// These keep the entry's key and set the rest. False, with no error, when the list does not fit.
[[nodiscard]] bool EncodeKeyEntry(const ZKS_IndexHandle& index, TreeEntry& entry, const ZKS_PostingsList& list);
void EncodeKeyEntry(const ZKS_IndexHandle& index, TreeEntry& entry, const ZKS_PostingsLocator& locator);

inline uint8_t KeyEntryTail(const ZKS_KeyTree& tree, const TreeEntry& entry) {
  return entry.key[tree.funcs.valueSize(entry.key.data())];
}

}  // namespace qmv
