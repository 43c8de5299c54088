// A tree's postings lie in blocks in the order they came, each with its term's number, so that adding one writes only
// at the end of the last block. The drain sorts them by term in two passes that each read in order: the first parts
// them into buckets of terms that follow each other, freeing each block behind it; the second, one bucket at a time,
// puts each posting into its term's run from the run's end, so that the newest leads. A term's list is then read from
// one run, with no chain to follow.
//
//   block   posting | posting | ... | a record of 0 where the next posting did not fit
#include "terms/term_tree.h"

#include <algorithm>
#include <new>

#include "foundation/errors.h"
#include "index/postings/position_codec.h"
#include "terms/term_hash.h"

namespace qmv {

// One posting; its position words lie behind it. A record's words that outnumber what one posting can count take
// several postings of that record, which the drain joins as it joins the repeats of a record.
struct TermOccurrence {
  static constexpr uint32_t kCountBits = 24;
  static constexpr uint32_t kMostWords = (uint32_t{1} << kCountBits) - 1;
  // A piece of a record's words keeps whole groups of every width, as rows need.
  static constexpr size_t kPieceWords = size_t{kMostWords} / 12 * 12;

  uint32_t recordID;        // Never 0, which ends a block.
  uint32_t countAndWeight;  // The words' count in the low bits, the weight byte above them.
  uint32_t termNumber;

  uint32_t wordCount() const { return countAndWeight & kMostWords; }
  uint8_t weight() const { return static_cast<uint8_t>(countAndWeight >> kCountBits); }
  const uint32_t* words() const { return reinterpret_cast<const uint32_t*>(this + 1); }
  uint32_t* words() { return reinterpret_cast<uint32_t*>(this + 1); }
  size_t size() const { return kHeadWords + wordCount(); }  // In words.

  static constexpr size_t kHeadWords = 3;
};
static_assert(sizeof(TermOccurrence) == TermOccurrence::kHeadWords * sizeof(uint32_t));

// One term; its bytes and a NUL lie behind it.
struct TermNode {
  uint32_t number;  // In the order the terms came.
  uint32_t newestRecord;
  uint32_t postingCount;
  uint32_t wordCount;
  uint16_t chargedSpareBytes;  // Of the slice that the budget counts.
  uint16_t nextChargedSpareBytes;
  uint32_t length;

  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  std::string_view term() { return {bytes(), length}; }
};

namespace {

using Slot = ZKS_TermTree::Slot;

constexpr size_t kPoolBlockSize = 0x20000;

// Where a full tree is merged decides how its lists fall into blocks, so the budget goes on charging what the tree's
// earlier layout took: a node of this size, and postings of a 12-byte head in slices for each term, each slice with
// its link and with room for one posting more than the one before, up to kMaxSpareBytes of room.
constexpr size_t kChargedNodeBytes = 24, kChargedPostingBytes = 12, kChargedLinkBytes = 12;
constexpr size_t kMaxSpareBytes = 2048;
// A bucket's postings are sorted where the processor's nearer caches hold them, and a bucket's blocks are small, since
// the last one of each is seldom full.
constexpr size_t kBucketWords = 0x40000, kBucketBlockWords = 0x1000;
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
  *node = {.number = static_cast<uint32_t>(tree.termCount), .length = static_cast<uint32_t>(term.size())};
  node->bytes()[term.copy(node->bytes(), term.size())] = '\0';
  slot = {hash, node};
  ++tree.termCount;
  return node;
}

// Opens a block for a posting of so many words: a block of its own when it is larger than blocks are.
[[nodiscard, gnu::noinline]] uint32_t* AllotBlock(PostingBlocks& blocks, size_t words) {
  if (blocks.room > 0) *blocks.next = 0;
  const size_t capacity = std::max(blocks.blockWords, words);
  MemPtr<uint32_t> block(static_cast<uint32_t*>(Z_MemAlloc(capacity * sizeof(uint32_t), 0)));
  if (!block) return nullptr;
  uint32_t* const place = block.get();
  blocks.blocks.push_back(std::move(block));
  blocks.next = place + words;
  blocks.room = capacity - words;
  return place;
}

[[nodiscard, gnu::always_inline]] inline uint32_t* AllotWords(PostingBlocks& blocks, size_t words) {
  if (words > blocks.room) return AllotBlock(blocks, words);
  uint32_t* const place = blocks.next;
  blocks.next += words;
  blocks.room -= words;
  return place;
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
  void* const place = AllotWords(tree.postings, TermOccurrence::kHeadWords + words.size());
  if (!place) return false;
  const auto count = static_cast<uint32_t>(words.size());
  auto* occurrence = new (place)
      TermOccurrence{tree.currentRecord, count | uint32_t{weight} << TermOccurrence::kCountBits, node.number};
  if (count == 1) {
    occurrence->words()[0] = words[0];  // without the call that a copy becomes
  } else {
    std::ranges::copy(words, occurrence->words());
  }
  node.newestRecord = tree.currentRecord;
  node.wordCount += count;
  ++node.postingCount;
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

const TermOccurrence* Posting(const uint32_t* at) { return reinterpret_cast<const TermOccurrence*>(at); }
const uint32_t* After(const TermOccurrence* posting) { return posting->words() + posting->wordCount(); }

// The words of a term's postings.
size_t RunWords(const TermNode& node) {
  return size_t{node.postingCount} * TermOccurrence::kHeadWords + node.wordCount;
}

// Most postings are a few words, which a call to copy them would cost more than.
[[gnu::always_inline]] inline void CopyPosting(const TermOccurrence& posting, uint32_t* to) {
  const auto* const from = reinterpret_cast<const uint32_t*>(&posting);
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
  if (posting.wordCount() == 1) {
    to[3] = from[3];
  } else {
    std::copy_n(posting.words(), posting.wordCount(), to + TermOccurrence::kHeadWords);
  }
}

// Calls `take(posting)` for each posting in the order they were added, freeing each block behind it, until `take`
// fails. The blocks are then empty.
template <typename Take>
[[nodiscard]] bool TakePostings(PostingBlocks& blocks, Take take) {
  bool taken = true;
  for (size_t index = 0; taken && index < blocks.blocks.size(); ++index) {
    const uint32_t* const block = blocks.blocks[index].get();
    const bool isLast = index + 1 == blocks.blocks.size();
    const uint32_t* const end = isLast ? blocks.next : block + std::max(blocks.blockWords, Posting(block)->size());
    for (const uint32_t* at = block; taken && at < end && *at != 0; at += Posting(at)->size())
      taken = take(*Posting(at));
    blocks.blocks[index].reset();
  }
  blocks = {.blockWords = blocks.blockWords};
  return taken;
}

// Gives each term its run of the drain's words, the first term first, and parts the postings by bucket as they come.
[[nodiscard]] bool PartPostings(ZKS_TermTree& tree) {
  TermDrain& drain = tree.drain;
  drain = {};
  drain.termBuckets.resize(tree.termCount);
  drain.runEnds.resize(tree.termCount);
  size_t placed = 0, bucketStart = 0;
  for (auto slot = tree.slots.rbegin(); slot != tree.slots.rend(); ++slot) {
    const TermNode& node = *slot->node;
    placed += RunWords(node);
    drain.runEnds[node.number] = placed;
    drain.termBuckets[node.number] = static_cast<uint32_t>(drain.bucketEnds.size());
    if (placed - bucketStart >= kBucketWords) drain.bucketEnds.push_back(bucketStart = placed);
  }
  if (placed > bucketStart) drain.bucketEnds.push_back(placed);
  drain.buckets.resize(drain.bucketEnds.size());
  for (PostingBlocks& bucket : drain.buckets) bucket.blockWords = kBucketBlockWords;
  const bool parted = TakePostings(tree.postings, [&](const TermOccurrence& posting) {
    uint32_t* const place = AllotWords(drain.buckets[drain.termBuckets[posting.termNumber]], posting.size());
    if (place) CopyPosting(posting, place);
    return place != nullptr;
  });
  drain.termBuckets = {};
  return parted;
}

// Fills each run of the next bucket from its end as the postings come, so that a run's newest posting leads.
[[nodiscard]] bool SortNextBucket(TermDrain& drain) {
  const size_t index = drain.nextBucket++;
  drain.sortedStart = drain.sortedEnd;
  drain.sortedEnd = drain.bucketEnds[index];
  const size_t words = drain.sortedEnd - drain.sortedStart;
  if (words > drain.sortedCapacity) {
    drain.sorted.reset(static_cast<uint32_t*>(Z_MemAlloc(words * sizeof(uint32_t), 0)));
    drain.sortedCapacity = drain.sorted ? words : 0;
    if (!drain.sorted) return false;
  }
  return TakePostings(drain.buckets[index], [&](const TermOccurrence& posting) {
    const size_t runEnd = drain.runEnds[posting.termNumber] -= posting.size();
    CopyPosting(posting, drain.sorted.get() + (runEnd - drain.sortedStart));
    return true;
  });
}

// A term's postings, newest first, one behind the other.
struct TermPostings {
  const uint32_t* begin;
  const uint32_t* end;

  bool empty() const { return begin == end; }
};

// Without positions a list is its records: descending, except as rows.
void WriteRecords(TermPostings postings, ListFormat format, PostingsBuffer& out) {
  for (const uint32_t* at = postings.begin; at != postings.end; at = After(Posting(at)))
    out.values.push_back(Posting(at)->recordID);
  if (format.HasRows()) std::ranges::reverse(out.values);
}

// Rows ascend, so they are written from the end.
void WriteRows(const TermNode& node, TermPostings postings, ListFormat format, PostingsBuffer& out) {
  const uint32_t width = PositionWordsOfCode(format.frameCode);
  // NOLINTNEXTLINE(clang-analyzer-core.DivideZero): only a format with positions, 1 word or more, has rows.
  out.values.resize(size_t{node.wordCount} / width * (width + 1));
  auto row = out.values.end();
  for (const uint32_t* at = postings.begin; at != postings.end; at = After(Posting(at))) {
    const TermOccurrence& posting = *Posting(at);
    for (uint32_t end = posting.wordCount(); end >= width; end -= width) {
      row = std::copy_backward(posting.words() + end - width, posting.words() + end, row);
      *--row = posting.recordID;
    }
  }
}

// Takes all postings of the record that leads `postings` off them, and gives their words, oldest first.
std::span<const uint32_t> TakeRecordPositions(TermPostings& postings, std::vector<uint32_t>& joined) {
  const TermOccurrence* const newest = Posting(postings.begin);
  size_t wordCount = 0, count = 0;
  for (; !postings.empty() && Posting(postings.begin)->recordID == newest->recordID; ++count) {
    wordCount += Posting(postings.begin)->wordCount();
    postings.begin = After(Posting(postings.begin));
  }
  if (count == 1) return {newest->words(), wordCount};
  joined.resize(wordCount);
  auto end = joined.end();
  for (const uint32_t* at = reinterpret_cast<const uint32_t*>(newest); at != postings.begin; at = After(Posting(at))) {
    end = std::copy_backward(Posting(at)->words(), After(Posting(at)), end);
  }
  return joined;
}

uint8_t CatalogByte(const S_Catalog* catalog, uint32_t recordID) {
  const void* value = nullptr;
  return catalog && Z_CatalogRead(catalog, recordID, &value) > 0 ? *static_cast<const uint8_t*>(value) : 0;
}

// Returns the bytes of positions. The buffer's own only ever grows, so that it is not cleared for each term.
size_t WritePairs(const TermNode& node, TermPostings postings, ZKS_TermTree& tree) {
  const ListFormat format = tree.format;
  const uint32_t width = PositionWordsOfCode(format.frameCode);
  const PositionEncoder encode = PositionEncoderOf(format);
  PostingsBuffer& out = tree.buffer;
  // NOLINTNEXTLINE(clang-analyzer-core.DivideZero): only a format with positions, 1 word or more, has pairs.
  out.positions.resize(std::max(out.positions.size(), MaxEncodedPositionBytes(format, node.wordCount / width)));
  size_t used = 0;
  while (!postings.empty()) {
    const TermOccurrence& newest = *Posting(postings.begin);
    if (format.weightFlag) out.weights.push_back(newest.weight());
    if (format.attributeFlag) out.attributes.push_back(CatalogByte(tree.catalog, newest.recordID));
    out.values.push_back(newest.recordID);
    out.values.push_back(static_cast<uint32_t>(used));
    const std::span<const uint32_t> words = TakeRecordPositions(postings, tree.joinedPositions);
    used += encode(words.data(), words.size() / width, width, out.positions.data() + used);
  }
  return used;
}

ZKS_PostingsList EncodeList(const TermNode& node, TermPostings postings, ZKS_TermTree& tree) {
  const ListFormat format = tree.format;
  PostingsBuffer& out = tree.buffer;
  out.values.clear();
  out.weights.clear();
  out.attributes.clear();
  ZKS_PostingsList list = {.structure = format.structure};
  if (!format.HasPositions()) {
    WriteRecords(postings, format, out);
  } else if (format.HasRows()) {
    WriteRows(node, postings, format, out);
  } else {
    const size_t used = WritePairs(node, postings, tree);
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

[[nodiscard]] bool AddTerm(ZKS_TermTree& tree, const ZKS_TermPosting& posting) {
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

[[nodiscard]] bool AddWeightedTerm(ZKS_TermTree& tree, const ZKS_TermPosting& posting) {
  const uint64_t weight = posting.value;
  tree.weightTotal += tree.squaresWeights ? weight * weight : weight;
  return AddTerm(tree, posting);
}

[[nodiscard]] bool AddTermOccurrence(ZKS_TermTree& tree, const ZKS_TermPosting& posting) {
  return AddTerm(tree, {posting.term});
}

void PrefetchTerms(const ZKS_TermTree& tree, std::span<const uint64_t> hashes) {
  if (tree.slots.empty()) return;
  const Slot* homes[kMostPrefetchedTerms];
  const size_t count = std::min(hashes.size(), kMostPrefetchedTerms);
  const size_t mask = tree.slots.size() - 1;
  for (size_t i = 0; i < count; ++i) __builtin_prefetch(homes[i] = &tree.slots[hashes[i] & mask]);
  for (size_t i = 0; i < count; ++i) __builtin_prefetch(homes[i]->node);
}

[[nodiscard]] bool SortTermTree(ZKS_TermTree& tree) {
  std::erase_if(tree.slots, [](const Slot& slot) { return slot.node == nullptr; });
  // Most pairs differ within eight bytes, and are ordered without a look at their nodes.
  for (Slot& slot : tree.slots) slot.hash = TermPrefix(slot.node->term());
  std::ranges::sort(tree.slots, [](const Slot& one, const Slot& other) {
    return one.hash != other.hash ? one.hash > other.hash : one.node->term() > other.node->term();
  });
  return PartPostings(tree);
}

[[nodiscard]] bool NextTermList(ZKS_TermTree& tree, TermList& next) {
  if (!IsPostingsStructure(tree.format.structure)) return FailWithMark(kErrIndexInvariant, kMarkUnknownStructure);
  next = {};
  if (tree.slots.empty()) {
    ResetTermTree(tree);
    return true;
  }
  TermNode& node = *tree.slots.back().node;
  tree.slots.pop_back();
  next.term = node.term();
  TermDrain& drain = tree.drain;
  const size_t run = RunWords(node);
  if (run == 0) return true;
  if (drain.drained >= drain.sortedEnd && !SortNextBucket(drain)) return false;
  const uint32_t* const begin = drain.sorted.get() + (drain.drained - drain.sortedStart);
  drain.drained += run;
  next.list = EncodeList(node, {begin, begin + run}, tree);
  return true;
}

void ResetTermTree(ZKS_TermTree& tree) {
  tree.pool.reset();
  tree.slots.clear();
  tree.termCount = 0;
  tree.usedBytes = tree.entryCount = 0;
  tree.postings = {.blockWords = kPostingBlockWords};
  tree.drain = {};
}

}  // namespace qmv
