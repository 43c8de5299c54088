// Term trees: the postings of a batch, gathered by term in memory and drained as inverted lists in the terms' order.
//
// Adding is the hottest work of a load, so a "tree" is a hash table over a pool, which is sorted once, when it is
// drained, and so are its postings.
#pragma once

#include <zunkit/catalog.h>

#include <span>
#include <string_view>
#include <vector>

#include "index/postings/postings_list.h"
#include "kit/owned.h"

namespace qmv {

// What one record has of one term.
struct ZKS_TermPosting {
  std::string_view term;                // A text without its NUL, or a key of fixed width.
  int32_t value = 0;                    // Its weight: the number of occurrences.
  std::span<const uint32_t> positions;  // PositionWordsOfCode words each, ascending.
  // HashTerm(term), from a caller that has it already; 0 makes the tree work it out, which gives the same.
  uint64_t hash = 0;
};

struct TermNode;

constexpr size_t kPostingBlockWords = 0x4000;

// Postings one behind the other, in blocks of words that are filled in turn.
struct PostingBlocks {
  std::vector<MemPtr<uint32_t>> blocks;
  uint32_t* next = nullptr;
  size_t room = 0;        // In words, behind `next`.
  size_t blockWords = 0;  // Of each block, but for one that holds a single larger posting.
};

// A drain parts the postings into buckets, each of terms that follow each other, and sorts one bucket at a time.
struct TermDrain {
  std::vector<PostingBlocks> buckets;
  std::vector<size_t> bucketEnds;     // In the words of all runs, the first term's first.
  std::vector<uint32_t> termBuckets;  // By the term's number, as is the next.
  std::vector<size_t> runEnds;        // Each falls as its run is filled.
  size_t nextBucket = 0;
  MemPtr<uint32_t> sorted;  // Of the bucket at hand: its terms' runs of postings, each newest first.
  size_t sortedCapacity = 0;
  size_t sortedStart = 0, sortedEnd = 0;
  size_t drained = 0;
};

struct ZKS_TermTree {
  // For the caller to set.
  uint32_t currentRecord = 0;  // It may never fall. 0 gathers only the terms, as for removing them.
  ListFormat format;           // The structure is needed only for draining. An attribute is a record's catalog byte.
  bool allowsRepeats = false;  // A record may add a term more than once, as it does its structure features.
  bool squaresWeights = false;
  uint64_t budget = UINT64_MAX;  // In bytes; the caller drains a tree that is full.
  const S_Catalog* catalog = nullptr;

  uint64_t weightTotal = 0;  // Raised by AddWeightedTerm, cleared by the caller.
  uint64_t entryCount = 0;   // Occurrences plus position words.

  struct Slot {
    uint64_t hash;  // While draining, the term's first bytes.
    TermNode* node;
  };
  PoolPtr pool;
  uint64_t usedBytes = 0;
  std::vector<Slot> slots;  // The hash table; while draining, the terms that are left, the next one last.
  size_t termCount = 0;
  PostingBlocks postings{.blockWords = kPostingBlockWords};  // In the order they came.
  TermDrain drain;
  PostingsBuffer buffer;
  std::vector<uint32_t> joinedPositions;

  [[nodiscard]] bool IsFull() const { return usedBytes >= budget; }
};

// Ignores an empty term, a posting without the positions that the frame code asks for, and a record's second posting
// of a term unless repeats are allowed.
[[nodiscard]] bool AddTerm(ZKS_TermTree& tree, const ZKS_TermPosting& posting);
// The same, and adds the posting's weight to the tree's total.
[[nodiscard]] bool AddWeightedTerm(ZKS_TermTree& tree, const ZKS_TermPosting& posting);
// The same without weight and positions.
[[nodiscard]] bool AddTermOccurrence(ZKS_TermTree& tree, const ZKS_TermPosting& posting);

// Says that the terms with these values of HashTerm, the first kMostPrefetchedTerms of them, are about to be added. A
// large tree is far larger than the caches, and waiting for several terms' memory at once takes hardly longer than for
// one's.
constexpr size_t kMostPrefetchedTerms = 16;
void PrefetchTerms(const ZKS_TermTree& tree, std::span<const uint64_t> hashes);

struct TermList {
  std::string_view term;  // A NUL follows it. Empty at the end.
  ZKS_PostingsList list;  // Empty for a term that was gathered under record 0.
};

// Ends the adding: NextTermList then gives the terms in the order of their bytes.
[[nodiscard]] bool SortTermTree(ZKS_TermTree& tree);
// What it gives is valid until the next call. At the end it resets the tree.
[[nodiscard]] bool NextTermList(ZKS_TermTree& tree, TermList& next);
// Drops the terms, and keeps what the caller has set.
void ResetTermTree(ZKS_TermTree& tree);

}  // namespace qmv
