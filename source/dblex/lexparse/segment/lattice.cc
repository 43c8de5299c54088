// A node for each character boundary, an arc for each candidate, and at each node the cheapest paths that reach it.

#include "lexparse/segment/lattice.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace qmv {
namespace {

constexpr double kCorpusWords = 619282367.0;
constexpr double kCostTolerance = 1e-5;
constexpr size_t kKeptPaths = 4;

struct Arc {
  uint32_t from;
  uint32_t to;
  uint32_t candidate;
  double cost;
};

// The last step of a path. The steps of all nodes lie in one array, node after node.
struct Step {
  double cost;
  uint32_t from;
  uint32_t previous;  // its place in that array
  uint32_t candidate;
};

[[nodiscard]] bool CostsDiffer(double a, double b) { return std::abs(a - b) > kCostTolerance; }

[[nodiscard]] bool ArcPrecedes(const Arc& a, const Arc& b) {
  return a.to != b.to ? a.to < b.to : CostsDiffer(a.cost, b.cost) && a.cost < b.cost;
}

[[nodiscard]] bool StepPrecedes(const Step& a, const Step& b) {
  return CostsDiffer(a.cost, b.cost) ? a.cost < b.cost : std::tie(a.from, a.previous) < std::tie(b.from, b.previous);
}

// With its tolerance the order of costs is not one that std::sort may be given.
template <typename Item, typename Precedes>
void InsertInOrder(std::vector<Item>& items, size_t floor, const Item& item, Precedes precedes) {
  size_t place = items.size();
  while (place > floor && precedes(item, items[place - 1])) --place;
  items.insert(items.begin() + place, item);
}

// The arcs by the node they reach, cheapest first.
std::vector<Arc> BuildLattice(std::span<const LatticeCandidate> candidates) {
  std::vector<Arc> arcs;
  arcs.reserve(candidates.size());
  for (uint32_t i = 0; i < candidates.size(); ++i) {
    const LatticeCandidate& word = candidates[i];
    const double cost = std::log(kCorpusWords) - std::log(std::max<double>(word.frequency, 1));
    InsertInOrder(arcs, 0, Arc{word.first, word.last, i, cost}, ArcPrecedes);
  }
  return arcs;
}

// Adds the steps of the node that `arcs` reach. Those of node n begin at `starts[n]`.
void FindBestPaths(std::span<const Arc> arcs, std::span<const uint32_t> starts, std::vector<Step>& steps) {
  const size_t floor = steps.size();
  double cheapest = HUGE_VAL;
  for (const Arc& arc : arcs) {
    // A word that both dictionaries hold is always reported by the cheaper of its arcs.
    const uint32_t candidate = std::ranges::find(arcs, arc.from, &Arc::from)->candidate;
    for (uint32_t previous = starts[arc.from]; previous < starts[arc.from + 1]; ++previous) {
      const double cost = steps[previous].cost + arc.cost;
      if (cheapest < cost) continue;
      cheapest = cost;
      InsertInOrder(steps, floor, Step{cost, arc.from, previous, candidate}, StepPrecedes);
    }
  }
  steps.resize(std::min(steps.size(), floor + kKeptPaths));
}

ZKS_LatticePath ExtractPath(std::span<const Step> steps, uint32_t last) {
  ZKS_LatticePath path = {steps[last].cost, {}};
  for (uint32_t step = last; step != 0; step = steps[step].previous) path.words.push_back(steps[step].candidate);
  std::ranges::reverse(path.words);
  return path;
}

}  // namespace

std::vector<ZKS_LatticePath> BestSegmentations(std::span<const LatticeCandidate> candidates, uint32_t charCount) {
  const std::vector<Arc> arcs = BuildLattice(candidates);
  std::vector<Step> steps = {Step{}};
  std::vector<uint32_t> starts = {0};
  steps.reserve(charCount * kKeptPaths);
  starts.reserve(charCount + 1);
  for (uint32_t node = 1; node <= charCount; ++node) {
    starts.push_back(static_cast<uint32_t>(steps.size()));
    FindBestPaths(std::ranges::equal_range(arcs, node, {}, &Arc::to), starts, steps);
  }
  std::vector<ZKS_LatticePath> paths;
  for (uint32_t last = starts.back(); last < steps.size(); ++last) paths.push_back(ExtractPath(steps, last));
  return paths;
}

}  // namespace qmv
