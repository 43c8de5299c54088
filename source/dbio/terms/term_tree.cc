// A term's postings lie in slices of the pool. A slice is filled from its end downward, so a walk from the newest
// posting to the oldest reads memory in order; and the slices grow, so it seldom has to jump.
//
//   slice   spare room | newest posting | ... | oldest posting | link to the slice before
#include "terms/term_tree.h"

#include <algorithm>
#include <new>

#include "foundation/errors.h"
#include "index/postings/position_codec.h"
#include "terms/term_hash.h"

namespace qmv {

struct TermOccurrence;

#pragma pack(push, 4)

struct SliceLink {
  uint32_t noRecord;  // 0, where a posting has its record.
  TermOccurrence* older;
};

#pragma pack(pop)

// One posting; its position words lie behind it. A record's words that outnumber what one posting can count take
// several postings of that record, which the drain joins as it joins the repeats of a record.
struct TermOccurrence {
  static constexpr uint32_t kCountBits = 24;
  static constexpr uint32_t kMostWords = (uint32_t{1} << kCountBits) - 1;
  // A piece of a record's words keeps whole groups of every width, as rows need.
  static constexpr size_t kPieceWords = kMostWords / 12 * 12;

  uint32_t recordID;
  uint32_t countAndWeight;  // The words' count in the low bits, the weight byte above them.

  uint32_t wordCount() const { return countAndWeight & kMostWords; }
  uint8_t weight() const { return static_cast<uint8_t>(countAndWeight >> kCountBits); }
  uint32_t* words() { return reinterpret_cast<uint32_t*>(this + 1); }
  // Null after the oldest.
  TermOccurrence* older() {
    uint32_t* const next = words() + wordCount();
    return *next != 0 ? reinterpret_cast<TermOccurrence*>(next) : reinterpret_cast<SliceLink*>(next)->older;
  }
};

// One term; its bytes and a NUL lie behind it.
struct TermNode {
  TermOccurrence* newest;
  uint32_t newestRecord;
  uint32_t wordCount;
  uint16_t spareBytes;  // Before `newest`.
  uint16_t nextSpareBytes;
  uint16_t chargedSpareBytes;  // The same for the slices that the budget counts.
  uint16_t nextChargedSpareBytes;
  uint32_t length;

  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  std::string_view term() { return {bytes(), length}; }
};

namespace {

using Slot = ZKS_TermTree::Slot;

constexpr size_t kPoolBlockSize = 0x20000;

// Where a full tree is merged decides how its lists fall into blocks, so the budget goes on charging what the tree's
// earlier layout took: a node of this size, and postings of a 12-byte head in slices grown as the real ones are, each
// slice with its link.
constexpr size_t kChargedNodeBytes = 24, kChargedPostingBytes = 12, kChargedLinkBytes = 12;
constexpr size_t kMaxSpareBytes = 2048;
constexpr size_t kFirstSlotCount = 256;
constexpr uint32_t kMarkUnknownStructure = 30;

// --- Adding ---

// The caller charges the budget.
[[nodiscard]] void* Allot(ZKS_TermTree& tree, size_t bytes) {
  if (!tree.pool) tree.pool.reset(Z_MemPoolBuild(kPoolBlockSize));
  return tree.pool ? Z_MemPoolAllot(tree.pool.get(), bytes) : nullptr;
}

// The first slot from the hash's own on that is empty or that `holdsTerm`.
template <typename Test>
Slot& Probe(std::vector<Slot>& slots, uint64_t hash, Test holdsTerm) {
  const size_t mask = slots.size() - 1;
  size_t index = hash & mask;
  while (slots[index].node && !holdsTerm(slots[index])) index = (index + 1) & mask;
  return slots[index];
}

void GrowTable(ZKS_TermTree& tree) {
  std::vector<Slot> slots(std::max(kFirstSlotCount, 2 * tree.slots.size()));
  for (const Slot& slot : tree.slots) {
    if (slot.node) Probe(slots, slot.hash, [](const Slot&) { return false; }) = slot;
  }
  tree.usedBytes += (slots.size() - tree.slots.size()) * sizeof(Slot);
  tree.slots = std::move(slots);
}

[[nodiscard]] TermNode* InsertTerm(ZKS_TermTree& tree, std::string_view term, uint64_t knownHash) {
  if (2 * tree.termCount >= tree.slots.size()) GrowTable(tree);
  const uint64_t hash = knownHash != 0 ? knownHash : HashTerm(term);
  Slot& slot =
      Probe(tree.slots, hash, [&](const Slot& held) { return held.hash == hash && held.node->term() == term; });
  if (slot.node) return slot.node;
  auto* node = static_cast<TermNode*>(Allot(tree, sizeof(TermNode) + term.size() + 1));
  if (!node) return nullptr;
  tree.usedBytes += kChargedNodeBytes + term.size() + 1;
  *node = {.length = static_cast<uint32_t>(term.size())};
  node->bytes()[term.copy(node->bytes(), term.size())] = '\0';
  slot = {hash, node};
  ++tree.termCount;
  return node;
}

// The place for the node's next posting. Most terms have only one, so the first slice has no room to spare.
[[nodiscard, gnu::always_inline]] inline void* AllotPosting(ZKS_TermTree& tree, TermNode& node, size_t bytes) {
  if (bytes <= node.spareBytes) {
    node.spareBytes -= bytes;
    return reinterpret_cast<char*>(node.newest) - bytes;
  }
  const size_t spare = node.nextSpareBytes;
  auto* slice = static_cast<char*>(Allot(tree, spare + bytes + sizeof(SliceLink)));
  if (!slice) return nullptr;
  new (slice + spare + bytes) SliceLink{0, node.newest};
  node.spareBytes = spare;
  node.nextSpareBytes = std::min(spare + bytes, kMaxSpareBytes);
  return slice + spare;
}

// Charges a record's posting of so many words to the budget.
[[gnu::always_inline]] inline void ChargePosting(ZKS_TermTree& tree, TermNode& node, size_t wordCount) {
  const size_t bytes = kChargedPostingBytes + wordCount * sizeof(uint32_t);
  if (bytes <= node.chargedSpareBytes) {
    node.chargedSpareBytes -= bytes;
    return;
  }
  const size_t spare = node.nextChargedSpareBytes;
  tree.usedBytes += spare + bytes + kChargedLinkBytes;
  node.chargedSpareBytes = spare;
  node.nextChargedSpareBytes = std::min(spare + bytes, kMaxSpareBytes);
}

// The words are at most TermOccurrence::kPieceWords.
[[nodiscard, gnu::always_inline]] inline bool AddPosting(ZKS_TermTree& tree, TermNode& node,
                                                         std::span<const uint32_t> words, uint8_t weight) {
  void* place = AllotPosting(tree, node, sizeof(TermOccurrence) + words.size_bytes());
  if (!place) return false;
  const auto count = static_cast<uint32_t>(words.size());
  auto* occurrence =
      new (place) TermOccurrence{tree.currentRecord, count | uint32_t{weight} << TermOccurrence::kCountBits};
  if (count == 1) {
    occurrence->words()[0] = words[0];  // without the call that a copy becomes
  } else {
    std::ranges::copy(words, occurrence->words());
  }
  node.newest = occurrence;
  node.newestRecord = tree.currentRecord;
  node.wordCount += count;
  return true;
}

[[gnu::cold]] [[nodiscard]] bool AddPostingPieces(ZKS_TermTree& tree, TermNode& node, std::span<const uint32_t> words,
                                                  uint8_t weight) {
  for (size_t at = 0; at < words.size(); at += TermOccurrence::kPieceWords) {
    if (!AddPosting(tree, node, words.subspan(at, std::min(words.size() - at, TermOccurrence::kPieceWords)), weight)) {
      return false;
    }
  }
  return true;
}

// --- Draining ---

// Without positions a list is its records: descending, except as rows.
void WriteRecords(const TermNode& node, ListFormat format, PostingsBuffer& out) {
  for (TermOccurrence* posting = node.newest; posting; posting = posting->older())
    out.values.push_back(posting->recordID);
  if (format.HasRows()) std::ranges::reverse(out.values);
}

// Rows ascend, so they are written from the end.
void WriteRows(const TermNode& node, ListFormat format, PostingsBuffer& out) {
  const uint32_t width = PositionWordsOfCode(format.frameCode);
  out.values.resize(size_t{node.wordCount} / width * (width + 1));
  auto row = out.values.end();
  for (TermOccurrence* posting = node.newest; posting; posting = posting->older()) {
    for (uint32_t end = posting->wordCount(); end >= width; end -= width) {
      row = std::copy_backward(posting->words() + end - width, posting->words() + end, row);
      *--row = posting->recordID;
    }
  }
}

// Takes all postings of the newest record off the chain, and gives their words, oldest first.
std::span<const uint32_t> TakeRecordPositions(TermOccurrence*& chain, std::vector<uint32_t>& joined) {
  TermOccurrence* const newest = chain;
  size_t wordCount = 0;
  for (; chain && chain->recordID == newest->recordID; chain = chain->older()) wordCount += chain->wordCount();
  if (wordCount == newest->wordCount()) return {newest->words(), wordCount};
  joined.resize(wordCount);
  auto end = joined.end();
  for (TermOccurrence* posting = newest; posting != chain; posting = posting->older()) {
    end = std::copy_backward(posting->words(), posting->words() + posting->wordCount(), end);
  }
  return joined;
}

uint8_t CatalogByte(const S_Catalog* catalog, uint32_t recordID) {
  const void* value = nullptr;
  return catalog && Z_CatalogRead(catalog, recordID, &value) > 0 ? *static_cast<const uint8_t*>(value) : 0;
}

// Returns the bytes of positions. The buffer's own only ever grows, so that it is not cleared for each term.
size_t WritePairs(const TermNode& node, ZKS_TermTree& tree) {
  const ListFormat format = tree.format;
  const uint32_t width = PositionWordsOfCode(format.frameCode);
  const PositionEncoder encode = PositionEncoderOf(format);
  PostingsBuffer& out = tree.buffer;
  out.positions.resize(std::max(out.positions.size(), MaxEncodedPositionBytes(format, node.wordCount / width)));
  size_t used = 0;
  for (TermOccurrence* chain = node.newest; chain;) {
    if (format.weightFlag) out.weights.push_back(chain->weight());
    if (format.attributeFlag) out.attributes.push_back(CatalogByte(tree.catalog, chain->recordID));
    out.values.push_back(chain->recordID);
    out.values.push_back(static_cast<uint32_t>(used));
    const std::span<const uint32_t> words = TakeRecordPositions(chain, tree.joinedPositions);
    used += encode(words.data(), words.size() / width, width, out.positions.data() + used);
  }
  return used;
}

ZKS_PostingsList EncodeList(const TermNode& node, ZKS_TermTree& tree) {
  const ListFormat format = tree.format;
  PostingsBuffer& out = tree.buffer;
  out.values.clear();
  out.weights.clear();
  out.attributes.clear();
  ZKS_PostingsList list = {.structure = format.structure};
  if (!format.HasPositions()) {
    WriteRecords(node, format, out);
  } else if (format.HasRows()) {
    WriteRows(node, format, out);
  } else {
    const size_t used = WritePairs(node, tree);
    list.positions = ByteSpan(out.positions).first(used);
    list.positionCount = node.wordCount / PositionWordsOfCode(format.frameCode);
  }
  list.values = out.values;
  list.weights = out.weights;
  list.attributes = out.attributes;
  CountListEntries(format, list);
  return list;
}

}  // namespace

bool AddTerm(ZKS_TermTree& tree, const ZKS_TermPosting& posting) {
  const bool hasPositions = tree.format.frameCode != kFrameRecordsOnly;
  if (posting.term.empty() || (hasPositions && posting.positions.empty())) return true;
  TermNode* node = InsertTerm(tree, posting.term, posting.hash);
  if (!node) return false;
  if (tree.currentRecord == 0) {
    ++tree.entryCount;
    return true;
  }
  if (tree.currentRecord < node->newestRecord) return Fail(kErrRecordIDMismatch);
  if (tree.currentRecord == node->newestRecord && !tree.allowsRepeats) return true;

  const auto words = hasPositions ? posting.positions : std::span<const uint32_t>();
  const uint8_t weight = tree.format.weightFlag ? Z_FloatToByteEx(posting.value) : uint8_t{0};
  ChargePosting(tree, *node, words.size());
  tree.entryCount += 1 + words.size();  // once for the record, whatever number of postings holds its words
  return words.size() <= TermOccurrence::kPieceWords ? AddPosting(tree, *node, words, weight)
                                                     : AddPostingPieces(tree, *node, words, weight);
}

bool AddWeightedTerm(ZKS_TermTree& tree, const ZKS_TermPosting& posting) {
  const uint64_t weight = posting.value;
  tree.weightTotal += tree.squaresWeights ? weight * weight : weight;
  return AddTerm(tree, posting);
}

bool AddTermOccurrence(ZKS_TermTree& tree, const ZKS_TermPosting& posting) { return AddTerm(tree, {posting.term}); }

void PrefetchTerms(const ZKS_TermTree& tree, std::span<const uint64_t> hashes) {
  if (tree.slots.empty()) return;
  const Slot* homes[kMostPrefetchedTerms];
  const size_t count = std::min(hashes.size(), kMostPrefetchedTerms);
  const size_t mask = tree.slots.size() - 1;
  for (size_t i = 0; i < count; ++i) __builtin_prefetch(homes[i] = &tree.slots[hashes[i] & mask]);
  for (size_t i = 0; i < count; ++i) __builtin_prefetch(homes[i]->node);
  for (size_t i = 0; i < count; ++i) {
    if (const TermNode* node = homes[i]->node) __builtin_prefetch(node->newest);
  }
}

void SortTermTree(ZKS_TermTree& tree) {
  std::erase_if(tree.slots, [](const Slot& slot) { return slot.node == nullptr; });
  // Most pairs differ within eight bytes, and are ordered without a look at their nodes.
  for (Slot& slot : tree.slots) slot.hash = TermPrefix(slot.node->term());
  std::ranges::sort(tree.slots, [](const Slot& one, const Slot& other) {
    return one.hash != other.hash ? one.hash > other.hash : one.node->term() > other.node->term();
  });
}

bool NextTermList(ZKS_TermTree& tree, TermList& next) {
  if (!IsPostingsStructure(tree.format.structure)) return FailWithMark(kErrIndexInvariant, kMarkUnknownStructure);
  next = {};
  if (tree.slots.empty()) {
    ResetTermTree(tree);
    return true;
  }
  TermNode& node = *tree.slots.back().node;
  tree.slots.pop_back();
  next.term = node.term();
  if (node.newest) next.list = EncodeList(node, tree);
  return true;
}

void ResetTermTree(ZKS_TermTree& tree) {
  tree.pool.reset();
  tree.slots.clear();
  tree.termCount = 0;
  tree.usedBytes = tree.entryCount = 0;
}

}  // namespace qmv
