/*
 * Turns the text offset of each term into an attribute by walking the terms, sorted by offset,
 * beside the captured events. Passing an event updates the stack of open elements and the row of
 * current counter values, and a term's attribute is then read from that state. Under ENTIRE the
 * attribute is a number, and the first use of a number also posts the surrounding elements and
 * counters to the feature tree. The walk only moves forward, and its spans point into the
 * capture's events, which must stay unchanged until it ends.
 */
#include "terms/feature_map.h"

#include <algorithm>
#include <ranges>

namespace qmv {
namespace {

// In a frame with levels the low byte of an occurrence number is left for the level.
constexpr uint32_t kOccurrenceStepWithLevels = 256;

struct CoveringElement {
  std::span<const FeatureEvent> events;  // Its start, then its features.
  // For instance, a start of value 4 inside an element whose bits are 1 gets 5. Closing it
  // uncovers the outer 1 again.
  uint32_t bits;                         // Its value, and those of the elements around it.
  // Its occurrence number holds only while no further counter has been passed.
  uint32_t occurrence = 0;
  uint32_t countersPassed = 0;
};

struct CounterRow {
  uint16_t rank;
  uint32_t value;
};

// A walk through the text and the events side by side.
struct FeatureWalk {
  const ZKS_TermSource& source;
  ZKS_IndexHandle& index;
  const ZKS_IndexFrame& frame;
  std::span<const FeatureEvent> ahead;
  std::vector<CoveringElement> open = {};
  std::vector<CounterRow> counters = {};
  size_t lastCounter = 0;
  uint32_t countersPassed = 0;
  uint32_t lastOccurrence = 0;
};

// Before the first of its rank a counter has the number 0.
[[nodiscard]] bool ListCounters(FeatureWalk& walk) {
  for (const ZKS_FrameElement& element : walk.frame.elements) {
    if (element.kind != ElementKind::kCounter) continue;
    // The 0 is encoded too, since under BRIEF the value also carries the element's rank.
    if (!EncodeElementNumber(walk.index, element, 0, walk.counters.emplace_back(element.rank, 0).value)) return false;
  }
  return true;
}

void PassEvent(FeatureWalk& walk, const FeatureEvent& event) {
  switch (event.mark) {
    case FeatureEvent::kStart:
      walk.open.push_back({{&event, 1}, event.value | (walk.open.empty() ? 0 : walk.open.back().bits)});
      break;
    // The span is stretched to end at this feature, which works because a start's features follow
    // it directly in the events.
    case FeatureEvent::kFeature: walk.open.back().events = {walk.open.back().events.data(), &event + 1}; break;
    case FeatureEvent::kEnd: walk.open.pop_back(); break;
    case FeatureEvent::kCounter:
      // The rank must be one that ListCounters has listed, for the row found is written at once.
      walk.lastCounter = std::ranges::find(walk.counters, event.rank, &CounterRow::rank) - walk.counters.begin();
      walk.counters[walk.lastCounter].value = event.value;
      ++walk.countersPassed;
      break;
  }
}

void AdvanceTo(FeatureWalk& walk, uint32_t offset) {
  // Events at the term's own offset are passed first. With an element from 10 to 20, a term at 10
  // is inside and one at 20 is outside.
  for (; !walk.ahead.empty() && walk.ahead.front().offset <= offset; walk.ahead = walk.ahead.subspan(1)) {
    PassEvent(walk, walk.ahead.front());
  }
}

// --- ENTIRE ---

[[nodiscard]] bool PrepareFeatureTree(const FeatureWalk& walk) {
  ZKS_TermTree& tree = *walk.source.featureTree;
  // One record can post the same key under many occurrence numbers, and AddTerm would otherwise
  // drop all but the first.
  tree.allowsRepeats = true;
  // When only counting, postings carry no words, and AddTerm skips such postings under any code
  // but kFrameRecordsOnly.
  tree.format.frameCode = walk.source.countOnly ? kFrameRecordsOnly : kFrameAuxiliary;
  return AttachAuxIndex(walk.index);
}

[[nodiscard]] bool PostFeature(const FeatureWalk& walk, FeatureRanks ranks, uint32_t occurrence, uint32_t value) {
  KeyBuffer key;
  FormatAuxKey(walk.index, key, ranks);
  const uint32_t words[] = {occurrence, value};
  return AddTerm(*walk.source.featureTree, {key.data(), 0, std::span(words, walk.source.countOnly ? 0 : 2)});
}

[[nodiscard]] bool PostSurroundings(const FeatureWalk& walk, uint32_t occurrence) {
  for (const CounterRow& counter : walk.counters) {
    if (!PostFeature(walk, {counter.rank}, occurrence, counter.value)) return false;
  }
  for (const CoveringElement& element : walk.open | std::views::reverse) {
    const FeatureEvent& start = element.events.front();
    for (const FeatureEvent& event : element.events | std::views::reverse) {
      const FeatureRanks ranks = {start.rank, &event == &start ? uint16_t{0} : event.rank};
      // The level fits in the low byte that the number leaves free: under occurrence 512 an
      // element of level 2 is posted with 514.
      if (!PostFeature(walk, ranks, occurrence | start.level, event.value)) return false;
    }
  }
  return true;
}

// The terms directly in one element share a number. Outside all elements each has its own.
[[nodiscard]] bool EntireOccurrence(FeatureWalk& walk, uint32_t& attribute) {
  CoveringElement* const element = walk.open.empty() ? nullptr : &walk.open.back();
  // An element keeps its number while children open and close within it, so terms before and after
  // a child share one. A counter passed meanwhile calls for a new number, as the values posted
  // under the old one no longer hold.
  if (element && element->occurrence != 0 && element->countersPassed == walk.countersPassed) {
    attribute = element->occurrence;
    return true;
  }
  if (walk.lastOccurrence == 0 && !PrepareFeatureTree(walk)) return false;
  attribute = walk.lastOccurrence += walk.frame.level ? kOccurrenceStepWithLevels : 1;
  if (element) {
    element->occurrence = attribute;
    element->countersPassed = walk.countersPassed;
  }
  return PostSurroundings(walk, attribute);
}

// --- All structures ---

[[nodiscard]] bool FindAttribute(FeatureWalk& walk, uint32_t& attribute) {
  attribute = 0;
  if (walk.open.empty() && walk.counters.empty()) return true;
  if (walk.frame.structure == FrameStructure::kEntire) return EntireOccurrence(walk, attribute);
  if (walk.open.empty()) {
    // Before any counter has been passed this is the first row, with its encoded 0.
    attribute = walk.counters[walk.lastCounter].value;
  } else {
    const CoveringElement& element = walk.open.back();
    attribute = walk.frame.structure == FrameStructure::kBits ? element.bits : element.events.back().value;
  }
  return true;
}

std::vector<ZKS_LEXTERM*> OrderByOffset(TermChain chain) {
  std::vector<ZKS_LEXTERM*> terms;
  for (ZKS_LexTermNode* node = chain.head; node; node = node->next) terms.push_back(node);
  const auto offset = [](const ZKS_LEXTERM* term) { return term->offset; };
  // Terms at the same offset keep the order of the parse. Only the pointers move, and the chain's
  // links stay as they were.
  if (!std::ranges::is_sorted(terms, {}, offset)) std::ranges::stable_sort(terms, {}, offset);
  return terms;
}

}  // namespace

[[nodiscard]] bool MapTermFeatures(const ZKS_TermSource& source, const ZKS_FeatureCapture& capture, TermChain terms) {
  FeatureWalk walk = {source, capture.index, capture.frame, capture.events};
  if (!ListCounters(walk)) return false;
  for (ZKS_LEXTERM* term : OrderByOffset(terms)) {
    AdvanceTo(walk, term->offset);
    uint32_t attribute = 0;
    if (!FindAttribute(walk, attribute)) return false;
    // The order was fixed beforehand, so overwriting the offset cannot disturb the walk. After a
    // failure the earlier terms hold attributes and the rest still hold offsets.
    term->offset = attribute;
  }
  return true;
}

}  // namespace qmv
