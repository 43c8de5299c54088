/*
 * Gathers encoded inverted lists into sorted runs, joins one share of the terms out of several
 * runs, and adds the outcome to an index. DrainIntoRun must have filled all the runs before
 * JoinTermRuns cuts them, since the cuts are taken from the longest run. A joined run may point
 * into the pools of the runs it came from, so these must outlive it until AddTermRuns is done.
 */
#include "load/parallel/term_run.h"

#include "index/handle/index_keys.h"

namespace qmv {
namespace {

constexpr size_t kPoolBlockSize = 0x40000;

// Moves the view to a copy at `place`, which then lies behind it.
template <typename Element>
void MoveView(std::span<const Element>& view, uint8_t*& place) {
  auto* copy = reinterpret_cast<Element*>(place);
  std::ranges::copy(view, copy);
  view = {copy, view.size()};
  place += view.size_bytes();
}

[[nodiscard]] bool KeepInRun(TermRun& run, TermList next) {
  ZKS_PostingsList& list = next.list;
  // Takes in the zero behind the term, because AddTermRuns hands on the bare pointer. The term
  // must therefore be followed by one.
  std::span<const char> term(next.term.data(), next.term.size() + 1);
  const size_t size =
      list.values.size_bytes() + list.positions.size() + list.weights.size() + list.attributes.size() + term.size();
  auto* place = static_cast<uint8_t*>(Z_MemPoolAllot(run.pool.get(), size));
  if (!place) return false;
  // The values go first, at the start of the block, as their elements may be wider than a byte.
  // The other parts can begin at any address.
  MoveView(list.values, place);
  MoveView(list.positions, place);
  MoveView(list.weights, place);
  MoveView(list.attributes, place);
  MoveView(term, place);
  run.lists.push_back({{term.data(), next.term.size()}, list});
  return true;
}

using RunRest = std::span<const TermList>;

// The shares divide the longest run evenly.
auto StartOfShare(std::span<const TermRun> runs, const TermRun& run, size_t share) {
  const auto& longest = std::ranges::max_element(runs, {}, [](const TermRun& one) { return one.lists.size(); })->lists;
  // With 10 lists in the longest of 3 runs, the shares start at its lists 0, 3 and 6. The other
  // runs are cut at the same terms, so a term falls into the same share everywhere.
  const size_t first = longest.size() * share / runs.size();
  // Another run may have terms before the longest run's first one, and they belong to share 0.
  if (share == 0) return run.lists.begin();
  if (first == longest.size()) return run.lists.end();
  return std::ranges::lower_bound(run.lists, longest[first].term, {}, &TermList::term);
}

// Takes the lists of the smallest term off the runs that have it.
void TakeSmallestTerm(std::span<RunRest> rests, std::vector<const TermList*>& parts) {
  parts.clear();
  for (const RunRest& rest : rests) {
    if (rest.empty()) continue;
    const int order = parts.empty() ? 0 : rest.front().term.compare(parts.front()->term);
    // A smaller term drops what was gathered: fronts b, a, a leave the two lists of a.
    if (order < 0) parts.clear();
    if (order <= 0) parts.push_back(&rest.front());
  }
  auto part = parts.begin();
  for (RunRest& rest : rests) {
    // The parts are in the order of the runs, so comparing addresses in one pass finds the runs to
    // advance.
    if (part == parts.end() || rest.empty() || &rest.front() != *part) continue;
    rest = rest.subspan(1);
    ++part;
  }
}

// Rows ascend by record; all other lists descend.
ZKS_PostingsList JoinLists(ListFormat format, std::span<const TermList*> parts, PostingsBuffer& buffer) {
  // Later runs have the higher records, so a descending list must begin with the last run.
  if (!format.HasRows()) std::ranges::reverse(parts);
  ClearList(buffer);
  uint32_t recordCount = 0, positionCount = 0;
  for (const TermList* part : parts) {
    AppendListEntries(format, part->list, 0, CountListItems(format, part->list), buffer);
    recordCount += part->list.recordCount;
    positionCount += part->list.positionCount;
  }
  // These are views of the buffer and last until the next join clears it. KeepInRun copies them
  // before that.
  return {buffer.values, buffer.positions, buffer.weights,  buffer.attributes,
          recordCount,   positionCount,    format.structure};
}

}  // namespace

[[nodiscard]] bool DrainIntoRun(ZKS_TermTree& tree, TermRun& run) {
  run.pool.reset(Z_MemPoolBuild(kPoolBlockSize));
  if (!run.pool) return false;
  run.lists.reserve(tree.termCount);
  if (!SortTermTree(tree)) return false;
  for (TermList next; NextTermList(tree, next);) {
    // An empty term is the regular end. Leaving the loop in another way means failure.
    if (next.term.empty()) return true;
    if (!KeepInRun(run, next)) break;
  }
  return false;
}

[[nodiscard]] bool JoinTermRuns(ListFormat format, std::span<const TermRun> runs, size_t share, TermRun& joined) {
  joined.pool.reset(Z_MemPoolBuild(kPoolBlockSize));
  if (!joined.pool) return false;
  std::vector<RunRest> rests;
  for (const TermRun& run : runs)
    rests.emplace_back(StartOfShare(runs, run, share), StartOfShare(runs, run, share + 1));
  std::vector<const TermList*> parts;
  PostingsBuffer buffer;
  for (;;) {
    TakeSmallestTerm(rests, parts);
    if (parts.empty()) return true;
    if (parts.size() == 1) {
      // Nothing needs joining, so the list is passed on uncopied and still views its own run's
      // pool.
      joined.lists.push_back(*parts.front());
      continue;
    }
    const ZKS_PostingsList list = JoinLists(format, parts, buffer);
    if (!KeepInRun(joined, {parts.front()->term, list})) return false;
  }
}

[[nodiscard]] bool AddTermRuns(ZKS_IndexHandle& index, std::span<const TermRun> runs,
                               const std::atomic<bool>& stopped) {
  for (const TermRun& run : runs) {
    for (const TermList& next : run.lists) {
      // A stop gives false just as a failure does.
      if (stopped || !AddIndexKey(index, next.term.data(), next.list)) return false;
    }
  }
  return true;
}

}  // namespace qmv
