/*
 * Looks up frame records, fills in missing ranks, and compares a freshly parsed frame with a
 * stored one. The comparison walks both element lists in step and goes down into the features by
 * the same templates. Where changes are allowed, it edits the fresh frame on the way: matched
 * records take over the stored ranks and new ones are set to rank 0. AssignFreeRanks then gives
 * those the numbers left over, so it has to run after the match.
 */
#include "index/frame/index_frame.h"

#include <zunkit/char_class.h>

#include <algorithm>
#include <bit>
#include <bitset>
#include <optional>

#include "foundation/errors.h"
#include "kit/failure.h"

namespace qmv {
namespace {

// Compares keys rather than names. The result points into the vector, so it lasts only until that
// changes; without a match it is null.
template <typename Record>
[[nodiscard]] const Record* FindByKey(const std::vector<Record>& records, const char* name, bool sensitive,
                                      uint32_t charset) {
  const auto found = std::ranges::find_if(records, [&](const Record& record) {
    return sensitive ? record.key() == name : Z_CompareCaseStr(record.key().c_str(), name, -1, charset) == 0;
  });
  return found == records.end() ? nullptr : &*found;
}

// Rank 0 means not yet assigned. Ranks 1, 0, 3, 0 become 1, 2, 3, 4: given ranks stay, and the
// gaps are filled from below.
template <typename Record>
[[nodiscard]] bool FillRanks(std::vector<Record>& records) {
  if (std::ranges::all_of(records, &Record::rank)) return true;
  // One bit for each uint16_t value, so no rank can fall outside. Unranked records set bit 0,
  // which does no harm because the search starts at 1.
  std::bitset<UINT16_MAX + 1> taken;
  for (const Record& record : records) taken.set(record.rank);

  uint16_t rank = 1;
  for (Record& record : records) {
    if (record.rank != 0) continue;
    while (rank < kMaxFrameRank && taken[rank]) ++rank;
    if (rank == kMaxFrameRank) return Fail(kErrTooManyElements);
    record.rank = rank++;
  }
  return true;
}

// A later change overwrites an earlier one in `lastChange`: a new alias found after an added
// record is reported as kAliases.
struct Comparison {
  bool compareRanks = false;
  bool allowChanges = false;
  std::optional<FrameChange::Kind> lastChange;
};

[[nodiscard]] bool CanBeAdded(const ZKS_FrameFeature&, const ZKS_FrameFeature&) { return true; }
// Units are fixed: none can be added, and nothing can be put in front of a stored unit.
[[nodiscard]] bool CanBeAdded(const ZKS_FrameElement& fresh, const ZKS_FrameElement& stored) {
  return fresh.kind != ElementKind::kUnit && stored.kind != ElementKind::kUnit;
}

[[nodiscard]] bool MatchDetails(Comparison&, const ZKS_FrameFeature& fresh, const ZKS_FrameFeature& stored) {
  return fresh.digital == stored.digital && fresh.sensitive == stored.sensitive;
}
// Declared ahead because matching an element leads through MatchRecords back to MatchRecord for
// its features. The feature overload above ends that recursion.
[[nodiscard]] bool MatchDetails(Comparison& comparison, ZKS_FrameElement& fresh, const ZKS_FrameElement& stored);

// For two records of one name.
template <typename Record>
[[nodiscard]] bool MatchRecord(Comparison& comparison, Record& fresh, const Record& stored) {
  if (fresh.alias != stored.alias) {
    if (!comparison.allowChanges) return false;
    comparison.lastChange = FrameChange::kAliases;
  }
  if (comparison.compareRanks && fresh.rank != stored.rank) return false;
  if (comparison.allowChanges) fresh.rank = stored.rank;
  return MatchDetails(comparison, fresh, stored);
}

// Whether all stored records occur among the fresh ones, in their order. The others lose their ranks.
template <typename Record>
[[nodiscard]] bool MatchRecords(Comparison& comparison, std::vector<Record>& fresh, const std::vector<Record>& stored) {
  // `awaited` moves on only at a match. Stored A, C against fresh A, B, C makes B an addition;
  // against fresh A, B it is left at C, and the match fails.
  auto awaited = stored.begin();
  for (Record& record : fresh) {
    const bool storedLeft = awaited != stored.end();
    if (storedLeft && record.name == awaited->name) {
      if (!MatchRecord(comparison, record, *awaited++)) return false;
      continue;
    }
    if (!comparison.allowChanges || (storedLeft && !CanBeAdded(record, *awaited))) return false;
    record.rank = 0;
    comparison.lastChange = FrameChange::kAdditions;
  }
  return awaited == stored.end();
}

[[nodiscard]] bool MatchDetails(Comparison& comparison, ZKS_FrameElement& fresh, const ZKS_FrameElement& stored) {
  return fresh.kind == stored.kind && MatchRecords(comparison, fresh.features, stored.features);
}

// Whether stored attributes have room for the frame's ranks.
[[nodiscard]] bool RanksFit(const ZKS_IndexFrame& frame, uint32_t briefWidth) {
  // The maximum needs at least one element. This is called only after a change was found, so there
  // is one.
  const uint32_t highest = std::ranges::max(frame.elements, {}, &ZKS_FrameElement::rank).rank;
  if (frame.structure == FrameStructure::kBits) return highest <= frame.unitCount + kBitsFrameCapacity;
  // With a width of 3, rank 7 fits and rank 8, which takes 4 bits, does not.
  return frame.structure != FrameStructure::kBrief || static_cast<uint32_t>(std::bit_width(highest)) <= briefWidth;
}

}  // namespace

[[nodiscard]] const ZKS_FrameElement* FindFrameElement(const ZKS_IndexFrame& frame, const char* name,
                                                       uint32_t charset) {
  return FindByKey(frame.elements, name, frame.sensitive, charset);
}

[[nodiscard]] const ZKS_FrameFeature* FindElementFeature(const ZKS_IndexFrame& frame, const ZKS_FrameElement& element,
                                                         const char* name, uint32_t charset) {
  return FindByKey(element.features, name, frame.sensitive, charset);
}

[[nodiscard]] bool AssignFreeRanks(ZKS_IndexFrame& frame) {
  return FillRanks(frame.elements) &&
         std::ranges::all_of(frame.elements, [](ZKS_FrameElement& element) { return FillRanks(element.features); });
}

// True means no difference that matters. After false, `change->kind` tells whether the stored
// frame can be brought up to date; after true it still reads kIncompatible and says nothing.
// `fresh` may have been altered even when the result is false.
[[nodiscard]] bool CompareIndexFrames(ZKS_IndexFrame& fresh, const ZKS_IndexFrame& stored, bool compareRanks,
                                      FrameChange* change) {
  if (change) change->kind = FrameChange::kIncompatible;
  if (fresh.structure != stored.structure || fresh.sensitive != stored.sensitive || fresh.level != stored.level ||
      fresh.unitCount != stored.unitCount) {
    return false;
  }

  // Without `change`, or when ranks are compared, the first difference ends the match. Hence
  // `change` is not null once `lastChange` is set.
  Comparison comparison{.compareRanks = compareRanks, .allowChanges = change && !compareRanks};
  if (!MatchRecords(comparison, fresh.elements, stored.elements)) return false;
  if (!comparison.lastChange) return true;

  // If TITLE is stored with rank 4 and AUTHOR is new in front of it, TITLE keeps 4 and AUTHOR gets
  // 5. The kind is set only after the ranks are known to fit, so a failure up to there leaves
  // kIncompatible.
  if (!AssignFreeRanks(fresh)) return false;
  if (!RanksFit(fresh, change->briefWidth)) return Fail(kErrTooManyElements);
  change->kind = *comparison.lastChange;
  return false;
}

}  // namespace qmv
