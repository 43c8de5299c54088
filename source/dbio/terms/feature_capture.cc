/*
 * Turns the start, attribute and end callbacks of a markup parse into a list of events, each with
 * a rank and a text offset; starts, counters and attributes also get a code from the index. The
 * callbacks share one capture, whose stack of open elements gives the nesting level, says which
 * element an attribute belongs to and bounds the sibling counts. Names that the frame lacks are
 * passed over without an error, while a value that cannot be encoded makes the callback return
 * false.
 */
#include "terms/feature_capture.h"

#include <zunkit/char_class.h>
#include <zunkit/charset.h>

#include <algorithm>

namespace qmv {
namespace {

constexpr size_t kMaxGrowthInConversion = 4;

// A null `value` encodes the bare element. A rank below 1 means failure; in a brief frame the rank
// is also merged into the code.
[[nodiscard]] bool Encode(ZKS_IndexHandle& index, FeatureRanks ranks, const FeatureValue* value, uint32_t& code) {
  const int32_t rank = EncodeFeatureValue(index, ranks, value, true, code);
  if (rank < 1) return false;
  if (index.postings->frame.structure == FrameStructure::kBrief) code |= rank;
  return true;
}

// --- Names ---

// Null for a text that `target` cannot hold. The result lasts until the next conversion.
[[nodiscard]] const char* ConvertFeatureText(ZKS_FeatureCapture& capture, std::string_view text, uint32_t target) {
  std::string& out = capture.converted;
  // The copy adds the terminating NUL that a view need not have. It overwrites the result of the
  // previous call.
  out = text;
  const bool changesSet = capture.documentCharset != 0 && capture.documentCharset != target;
  // Taking the byte as unsigned matters: 0xE9 counts as 233 here, not as a negative number that
  // would pass for ASCII.
  const bool isAscii = std::ranges::all_of(text, [](uint8_t byte) { return byte <= INT8_MAX; });
  if (isAscii || target == 0 || !(changesSet || capture.codePage != 0)) return out.c_str();

  // Converted in place, so the buffer first grows to the worst case: 10 bytes of text get 41, the
  // last for the NUL. The string then stays longer than its text, so callers must read up to the
  // NUL.
  out.resize(text.size() * kMaxGrowthInConversion + 1);
  const ErrorLock lock;
  const int32_t result = changesSet ? Z_ChangeCharset(out.data(), capture.documentCharset, target, out.size(), 0)
                                    : Z_ChangeCharsub(out.data(), capture.codePage, target, out.size(), 0);
  return result < 0 ? nullptr : out.c_str();
}

// Documents use the names of elements and features; an alias is only for those who search.
template <typename Entry>
[[nodiscard]] const Entry* FindByName(ZKS_FeatureCapture& capture, std::span<const Entry> entries,
                                      std::string_view documentName) {
  const uint32_t charset = Z_LocaleCharset();
  const char* name = ConvertFeatureText(capture, documentName, charset);
  if (!name) return nullptr;
  const auto found = std::ranges::find_if(entries, [&](const Entry& entry) {
    return capture.frame.sensitive ? entry.name == name : Z_CompareCaseStr(entry.name.c_str(), name, -1, charset) == 0;
  });
  return found == entries.end() ? nullptr : &*found;
}

// The frame's first `unitCount` elements are left out, so a tag that bears the name of one of them
// finds nothing.
[[nodiscard]] const ZKS_FrameElement* FindElement(ZKS_FeatureCapture& capture, std::string_view name) {
  return FindByName(capture, std::span(capture.frame.elements).subspan(capture.frame.unitCount), name);
}

// --- Events ---

ZKS_FeatureCapture::ElementState& StateOf(ZKS_FeatureCapture& capture, const ZKS_FrameElement& element) {
  // The distance from the first element is the index into `states`, so `element` must lie in the
  // frame's own array and not be a copy.
  return capture.states[&element - capture.frame.elements.data()];
}

// Counts from 0 within the innermost open element.
uint32_t NextSiblingNumber(ZKS_FeatureCapture& capture, uint16_t rank) {
  // Counts from here on belong to the innermost open element; those before it belong to its
  // ancestors. Three children of one rank get 0, 1 and 2: the first adds an entry that already
  // holds 1, the others read it and raise it.
  const size_t first = capture.open.empty() ? 0 : capture.open.back().firstSibling;
  for (ZKS_FeatureCapture::SiblingCount& sibling : std::span(capture.siblings).subspan(first)) {
    if (sibling.rank == rank) return sibling.count++;
  }
  capture.siblings.push_back({rank, 1});
  return 0;
}

// What follows the first of a rank has the number 1.
[[nodiscard]] bool PassCounter(ZKS_FeatureCapture& capture, const ZKS_FrameElement& element, uint32_t offset) {
  // A counter is never put on the open stack, so its end tag finds no open start and is ignored.
  // Its count runs through the whole document, whatever the nesting.
  FeatureEvent& event = capture.events.emplace_back(FeatureEvent::kCounter, 0, element.rank, offset);
  return EncodeElementNumber(capture.index, element, ++StateOf(capture, element).counter, event.value);
}

[[nodiscard]] bool FeatureElementStart(ZKS_FeatureCapture& capture, std::string_view name, uint32_t offset,
                                       bool& wantsAttributes) {
  const ZKS_FrameElement* element = FindElement(capture, name);
  wantsAttributes = element && element->kind == ElementKind::kFeature;
  if (!element) return true;
  if (element->kind == ElementKind::kCounter) return PassCounter(capture, *element, offset);

  // The depth before this element is pushed, so an outermost one has level 0; depths beyond 255
  // are recorded as 255.
  const uint8_t level = capture.frame.level ? std::min<size_t>(capture.open.size(), UINT8_MAX) : 0;
  const bool isNumbered = element->kind == ElementKind::kSequence;
  // Must come before the push: the number is counted among the parent's children, and a new count
  // has to land below this element's `firstSibling`.
  const uint32_t number = isNumbered ? NextSiblingNumber(capture, element->rank) : 0;
  capture.open.push_back({element, capture.siblings.size()});
  ++StateOf(capture, *element).openCount;
  FeatureEvent& event = capture.events.emplace_back(FeatureEvent::kStart, level, element->rank, offset);
  return isNumbered ? EncodeElementNumber(capture.index, *element, number, event.value)
                    : Encode(capture.index, {element->rank}, nullptr, event.value);
}

// Only the element that has just begun can have asked for its attributes.
[[nodiscard]] bool FeatureAttribute(ZKS_FeatureCapture& capture, std::string_view name,
                                    std::string_view documentValue) {
  const ZKS_FrameElement& element = *capture.open.back().element;
  const ZKS_FrameFeature* feature = FindByName(capture, std::span(element.features), name);
  // Looking up the name and converting the value use the same buffer. That works because `feature`
  // points into the frame, not at the converted name. An unknown attribute or an unconvertible
  // value is skipped, not failed.
  const char* text = feature ? ConvertFeatureText(capture, documentValue, capture.index.tree.charset) : nullptr;
  if (!text) return true;

  const FeatureValue value = {text, ElementKind::kFeature, feature->digital, feature->sensitive};
  // Copied before the append, which may move the events. The last event is the element's start or
  // an earlier attribute of it, so all of them share the start's offset.
  const uint32_t offset = capture.events.back().offset;
  FeatureEvent& event = capture.events.emplace_back(FeatureEvent::kFeature, 0, feature->rank, offset);
  return Encode(capture.index, {element.rank, feature->rank}, &value, event.value);
}

// It also closes the elements still open inside. An end without an open start means nothing.
void FeatureElementEnd(ZKS_FeatureCapture& capture, std::string_view name, uint32_t offset) {
  const ZKS_FrameElement* element = capture.open.empty() ? nullptr : FindElement(capture, name);
  if (!element || StateOf(capture, *element).openCount == 0) return;
  // With a, b and c open, the end of a writes ends for c, b and a, all at the same offset. The
  // open count checked above guarantees that the loop meets the element before the stack runs
  // empty.
  for (const ZKS_FrameElement* closed = nullptr; closed != element; capture.open.pop_back()) {
    closed = capture.open.back().element;
    --StateOf(capture, *closed).openCount;
    // Drops the counts of the closed element's children and keeps those of its parent, so that
    // numbering goes on there.
    capture.siblings.resize(capture.open.back().firstSibling);
    capture.events.emplace_back(FeatureEvent::kEnd, 0, closed->rank, offset);
  }
}

// The document is told again from its start: the capture is as it was before the first telling.
void ForgetFeatureEvents(ZKS_FeatureCapture& capture) {
  capture.events.clear();
  std::ranges::fill(capture.states, ZKS_FeatureCapture::ElementState{});
  capture.open.clear();
  capture.siblings.clear();
  capture.documentCharset = capture.defaultCharset;
  capture.codePage = 0;
}

}  // namespace

// `states` takes its size from `frame`, so `frame` must stay declared ahead of it in the class.
ZKS_FeatureCapture::ZKS_FeatureCapture(ZKS_IndexHandle& handle, uint32_t charset)
    : index(handle),
      frame(handle.postings->frame),
      defaultCharset(charset),
      documentCharset(charset),
      states(frame.elements.size()) {}

// The callbacks hold references to the capture, so it must outlive the listener.
MarkupListener ListenForFeatures(ZKS_FeatureCapture& capture) {
  return {
      .onEncoding =
          [&](uint32_t charset, uint32_t codePage) {
            // A charset of 0 with a code page is kept as 0, which sends conversion through the
            // code page. Only when both are 0 does the default return.
            capture.documentCharset = charset == 0 && codePage == 0 ? capture.defaultCharset : charset;
            capture.codePage = codePage;
          },
      .onElementStart = std::bind_front(FeatureElementStart, std::ref(capture)),
      .onAttribute = std::bind_front(FeatureAttribute, std::ref(capture)),
      .onElementEnd =
          [&](std::string_view name, uint32_t offset) {
            FeatureElementEnd(capture, name, offset);
            return true;
          },
      .onRestart = [&] { ForgetFeatureEvents(capture); },
  };
}

// The number is encoded as decimal text, 12 as "12", under the element's own kind.
[[nodiscard]] bool EncodeElementNumber(ZKS_IndexHandle& index, const ZKS_FrameElement& element, uint32_t number,
                                       uint32_t& code) {
  const std::string text = std::to_string(number);
  const FeatureValue value = {text, element.kind};
  return Encode(index, {element.rank}, &value, code);
}

}  // namespace qmv
