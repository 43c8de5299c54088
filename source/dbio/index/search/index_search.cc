#include "index/search/index_search.h"

#include <qmvkernel/index.h>
#include <zunkit/char_class.h>
#include <zunkit/file.h>
#include <zunkit/text.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/characters.h"
#include "foundation/errors.h"
#include "foundation/key_patterns.h"
#include "index/handle/index_keys.h"
#include "index/search/feature_codes.h"
#include "kit/failure.h"

namespace qmv {
namespace {

// Before this lexical sign, a word of wide letters or digits counts by its characters too.
constexpr uint16_t kSignWholeWideWords = 4;

// Finds the first wildcard. A text that ends in ".%" also matches the whole number before the point, so there the
// literal prefix ends at the point.
void AnalyseText(KeyBound& bound, uint32_t charset) {
  const char* const text = bound.key.data();
  for (const char* at = text; *at;) {
    const bool optionalFraction = at[0] == '.' && at[1] == '%' && at[1 + std::strspn(at + 1, "%?")] == '\0';
    if (IsKeyWildcard(*at) || optionalFraction) {
      bound.literalLength = static_cast<int>(at - text);
      bound.match = MatchStringPattern;
      return;
    }
    const bool escape = IsKeyEscape(at);
    bound.escaped |= escape;
    at += escape ? 2 : CharLength(at, charset);
  }
  if (bound.escaped) RemoveKeyEscapes(bound.key, charset);
}

// Finds the first part that is left open.
void AnalyseDate(KeyBound& bound) {
  constexpr size_t kYearSize = 2;
  constexpr char kOpen = '\xFF';
  const std::string_view date(bound.key.data(), kPackedDateSize);
  const size_t open = date[0] == kOpen && date[1] == kOpen ? 0 : date.find(kOpen, kYearSize);
  if (open == date.npos) return;
  bound.literalLength = static_cast<int>(open);
  bound.match = [](uint32_t, const char* key, const char* pattern, bool goOn) {
    return MatchDatePattern(reinterpret_cast<const uint8_t*>(key), reinterpret_cast<const uint8_t*>(pattern), goOn);
  };
}

enum class Wildcards { kHonoured, kLiteral };

KeyBound MakeBound(const ZKS_IndexHandle& index, const void* key, Wildcards wildcards) {
  KeyBound bound;
  if (index.header.kind == IndexKind::kAux) {
    FormatAuxKey(index, bound.key, *static_cast<const FeatureRanks*>(key));
    return bound;
  }
  MakeSearchKey(index, bound.key, key);
  if (HasTextKeys(index.header)) {
    // The search key's tail is clear, so a key without a backslash is already as removing escapes would leave it.
    if (wildcards == Wildcards::kHonoured) {
      AnalyseText(bound, index.tree.charset);
    } else if (std::strchr(bound.key.data(), '\\')) {
      RemoveKeyEscapes(bound.key, index.tree.charset);
    }
  } else if (index.header.keyType == IndexKeyType::kDate && wildcards == Wildcards::kHonoured) {
    AnalyseDate(bound);
  }
  return bound;
}

[[nodiscard]] bool OpenSearchCursor(ZKS_IndexHandle& index, const void* key, int32_t mode) {
  ZKS_KeyTree& tree = index.tree;
  if (!key) return OpenFirstCursor(index.cursor, tree);
  if (index.header.kind == IndexKind::kAux) mode = kFindExact;

  KeyBound bound = MakeBound(index, key, mode == kFindExact ? Wildcards::kLiteral : Wildcards::kHonoured);
  const bool matched =
      bound.match && OpenPatternCursor(index.cursor, tree, bound, index.header.kind == IndexKind::kDocument);
  if (mode == kFindPattern || mode == kFindExact) {
    return bound.match ? matched : OpenExactCursor(index.cursor, tree, bound.key);
  }
  if (bound.match && bound.escaped) RemoveKeyEscapes(bound.key, tree.charset);
  return OpenStepCursor(index.cursor, tree, matched ? nullptr : bound.key.data(), mode > 0 ? mode - 1 : mode + 1);
}

uint8_t CountKeyCharacters(const ZKS_IndexHandle& index, const char* key) {
  const uint32_t charset = index.tree.charset;
  if (index.header.kind != IndexKind::kDocument || !IsLeadByte(*key, charset)) return 1;
  const bool isWord = index.header.lexicalSign >= kSignWholeWideWords &&
                      (Z_IsAlphabet(key, charset, nullptr) || Z_IsDigital(key, charset, nullptr));
  return isWord ? 1 : Z_NumerateStr(key, -1, kCountWords, charset);
}

// Leaves the tree standing on the key, if it has it.
[[nodiscard]] bool FindEntry(ZKS_KeyTree& tree, const KeyBuffer& key, TreeEntry& entry) {
  return FindTreeKey(tree, key) == KeyPlace::kFound && CurrentTreeEntry(tree, entry);
}

// Makes the cursor's key, if it has found one, the search's.
[[nodiscard]] const char* Arrive(ZKS_IndexHandle& index, bool found) {
  index.onKey = found && DecodeKeyEntry(index, index.cursor.entry, index.keyPostings);
  if (!index.onKey) return nullptr;
  const char* const key = index.cursor.entry.key.data();
  const ZKS_PostingsLocator& counts = index.keyPostings.locator;
  index.keyStats = {.identity = TreeEntryIdentity(index.tree),
                    .positions = counts.positionCount,
                    .records = counts.recordCount,
                    .highestID = counts.highestID,
                    .characters = CountKeyCharacters(index, key)};
  return key;
}

// The tree's path may lie elsewhere, after the index was read again or a step failed half way.
[[nodiscard]] const char* ArriveAtKeyAgain(ZKS_IndexHandle& index) {
  KeyBuffer key;
  CopyKeyValue(index.tree, key, index.cursor.entry.key.data());
  return Arrive(index, FindEntry(index.tree, key, index.cursor.entry));
}

// After the index has been read again: the search stands on its key as the index now has it. Where the key has gone,
// the search stays where it was, with no key, and where the key could not be found for a failure, the next step finds
// it again; either way that step goes on from it.
[[nodiscard]] bool StandOnKeyAgain(ZKS_IndexHandle& index) {
  if (!index.onKey || ArriveAtKeyAgain(index)) return true;
  index.brokenStep = index.tree.failed ? BrokenStep::kFromKey : BrokenStep::kPastKey;
  return !index.tree.failed;
}

// What a reader meets where the bytes of its files disagree with what it read of them before.
constexpr int32_t kDamageCodes[] = {kErrDamagedChunk,   kErrExtentSize,    kErrChunkTooLong,    kErrReadPastEnd,
                                    kErrShortPostings,  kErrPostingsOrder, kErrKeyOrder,        kErrPositionCount,
                                    kErrRecordCount,    kErrDamagedPage,   kErrPositionOffsets, kErrDamagedKeyEntry,
                                    kErrIndexInvariant, kErrBlockRemainder};

// Makes the cursor's step the search's. A step that fails is left to be taken again: from the key that it stepped
// from, or one that its rule passed over, or onto the key that it reached. A step on from a key that has gone stays
// one, since that key is not found again.
template <bool (*kStep)(ZKS_KeyTreeCursor&, ZKS_KeyTree&)>
[[nodiscard]] const char* Step(ZKS_IndexHandle& index, BrokenStep fromKey = BrokenStep::kFromKey) {
  const CursorKind kind = index.cursor.kind;
  const bool stepped = kStep(index.cursor, index.tree);
  if (const char* const key = Arrive(index, stepped)) return key;
  if (index.tree.failed) {
    index.brokenStep = stepped ? BrokenStep::kOntoKey : fromKey;
    index.cursor.kind = kind;
  }
  return nullptr;
}

// A step that was broken off: the key that it stood on found again, and the step again unless it had reached that key.
// A key that is not found again may have been read from damage, so the walk fails rather than ends, with the error of
// the damage where the caller has kept it; but the walk goes on past a key that it has given or passed over, wherever
// the tree's path now lies, and so past the key that it gave last, which a commit has taken away since. A failure
// leaves the step to be taken again.
[[nodiscard]] const char* StepAgain(ZKS_IndexHandle& index) {
  const BrokenStep broken = std::exchange(index.brokenStep, BrokenStep::kNone);
  if (broken == BrokenStep::kPastKey) return Step<ResumeCursor>(index, broken);
  if (const char* const key = ArriveAtKeyAgain(index)) {
    return broken == BrokenStep::kFromKey ? Step<NextCursorEntry>(index) : key;
  }
  if (index.tree.failed) {
    index.brokenStep = broken;
    return nullptr;
  }
  if (broken == BrokenStep::kFromKey) return Step<ResumeCursor>(index, BrokenStep::kPastKey);
  if (Z_GetLastError() == 0) FailKeyTree(index.tree, kErrKeyOrder);
  index.tree.failed = true;
  return nullptr;
}

[[nodiscard]] const char* TakeStep(ZKS_IndexHandle& index) {
  return index.brokenStep != BrokenStep::kNone ? StepAgain(index) : Step<NextCursorEntry>(index);
}

// How often a find is made again after its reads met a commit of another process, which may come as fast as the reads.
constexpr int kMostFindsAfterCommitsMet = 3;

// After `find`, one of whose reads found a file changed by another process (its count of such changes was `seen` before
// the find): the pages that it read from then on may be of after that change (even of a save under way) under a path
// of before, so that it may have passed over keys or missed its own. The search first reads the index's files again as
// they are, then `restart` puts back where the find began, and it is made again. A change of other files leaves the
// find as it was made. A change of this process's own comes only between finds.
template <typename Find, typename Restart>
[[gnu::cold]] [[nodiscard]] const char* FindAgainPastCommits(ZKS_IndexHandle& index, uint64_t seen, const char* key,
                                                             Find find, Restart restart) {
  for (int again = 0; again < kMostFindsAfterCommitsMet && Z_CountOutsideChanges() != seen; ++again) {
    bool changed = false;
    const bool followed = FollowOutsideCommits(index, changed, kKeepOwnFiles);
    if (followed && !changed) break;
    seen = Z_CountOutsideChanges();
    restart();
    if (!followed) {
      index.tree.failed = true;
      return nullptr;
    }
    key = find();
  }
  return key;
}

// Makes `find`, and again where one of its reads met a commit of another process.
template <typename Find, typename Restart>
[[nodiscard]] const char* FindPastCommitsMet(ZKS_IndexHandle& index, Find find, Restart restart) {
  const uint64_t seen = Z_CountOutsideChanges();
  const char* const key = find();
  if (Z_CountOutsideChanges() == seen) [[likely]]
    return key;
  return FindAgainPastCommits(index, seen, key, find, restart);
}

}  // namespace

[[nodiscard]] const char* FindIndexKey(ZKS_IndexHandle& index, const void* key, int32_t mode) {
  return FindPastCommitsMet(
      index,
      [&] {
        index.brokenStep = BrokenStep::kNone;
        return Arrive(index, OpenSearchCursor(index, key, mode));
      },
      [&] { EndSearch(index); });
}

[[nodiscard]] const char* FindIndexRange(ZKS_IndexHandle& index, const IndexRange& range) {
  KeyBound low, high;
  if (range.low) low = MakeBound(index, range.low, Wildcards::kHonoured);
  if (range.high) high = MakeBound(index, range.high, Wildcards::kHonoured);
  low.included = range.includeLow;
  high.included = range.includeHigh;
  const ZKS_KeyRange bounds{range.low ? &low : nullptr, range.high ? &high : nullptr, range.inside};
  return FindPastCommitsMet(
      index,
      [&] {
        index.brokenStep = BrokenStep::kNone;
        return Arrive(index, OpenRangeCursor(index.cursor, index.tree, bounds));
      },
      [&] { EndSearch(index); });
}

[[nodiscard]] bool FollowSearchCommits(ZKS_IndexHandle& index, bool& changed) {
  // A change of another process that reads of this one have found since may be a save under way, whose headers come
  // last: the pages that it wrote would meet those that the search keeps of before, though the headers are unchanged.
  // The look for this process's commits reads the headers too, and may be the read that finds such a change; then it
  // may have read the tree again amid the save, and the call follows the change before it goes on, as a find does.
  // So do the reads of the follow itself, of the tree's upper pages and of the key that the search stood on: one that
  // finds a later commit may have met its pages under a path of before, so a follow whose reads found one, failed or
  // not, is made again, and a failure stands only where they found none.
  changed = false;
  bool read = true;
  for (int look = 0; look < kMostFindsAfterCommitsMet; ++look) {
    const uint64_t before = Z_CountOutsideChanges();
    bool outside = false, own = false;
    index.tree.failed = false;
    read = (before == index.outsideChangesSeen || FollowOutsideCommits(index, outside, kKeepOwnFiles)) &&
           FollowIndexCommits(index, own);
    changed |= outside || own;
    read = read && (!changed || StandOnKeyAgain(index));
    const uint64_t followedTo = read ? index.outsideChangesSeen : before;
    if (!index.sharesReads || Z_CountOutsideChanges() == followedTo) [[likely]]
      break;
  }
  return read;
}

[[nodiscard]] bool FollowCommitsMet(ZKS_IndexHandle& index, bool& changed) {
  return FollowOutsideCommits(index, changed, kKeepOwnFiles) && (!changed || StandOnKeyAgain(index));
}

[[nodiscard]] bool FailedOnDamage() {
  return std::ranges::find(kDamageCodes, Z_GetLastError()) != std::end(kDamageCodes);
}

[[nodiscard]] bool FollowCommitBehindDamage(ZKS_IndexHandle& index) {
  if (!FailedOnDamage()) return false;
  const ErrorLock damage;  // Stays the error unless the call, made again, fails otherwise.
  bool changed = false;
  return FollowOutsideCommits(index, changed) && changed && StandOnKeyAgain(index);
}

[[nodiscard]] bool FindKeyPostingsAgain(ZKS_IndexHandle& index, const KeyBuffer& key, KeyPostings& postings,
                                        bool& found) {
  TreeEntry entry;
  found = FindEntry(index.tree, key, entry) && DecodeKeyEntry(index, entry, postings);
  if (index.tree.failed) return false;
  if (!index.onKey) return true;
  KeyBuffer searched;
  CopyKeyValue(index.tree, searched, index.cursor.entry.key.data());
  return FindEntry(index.tree, searched, index.cursor.entry) || !index.tree.failed;
}

[[nodiscard]] const char* NextIndexKey(ZKS_IndexHandle& index) {
  if (!index.onKey && index.brokenStep == BrokenStep::kNone) return nullptr;
  // Where the step begins, should it have to be taken again.
  KeyBuffer from;
  CopyKeyValue(index.tree, from, index.cursor.entry.key.data());
  const CursorKind kind = index.cursor.kind;
  const BrokenStep broken = index.onKey ? BrokenStep::kPastKey : index.brokenStep;
  const auto restart = [&] {
    index.onKey = false;
    index.brokenStep = broken;
    index.cursor.kind = kind;
    index.cursor.entry.key = index.cursor.lastKey = from;  // Keys that the step reached were never given.
  };
  const char* const key = FindPastCommitsMet(
      index, [&] { return TakeStep(index); }, restart);
  // A step that failed is taken again from where it began: a key that it reached or passed over may have been read
  // amid another process's save, and a commit may take it away before the step is taken again.
  if (!key && index.tree.failed) restart();
  return key;
}

}  // namespace qmv
