// The structure of one document as its index's frame sees it: where the frame's elements begin and end in the filtered
// text, with their encoded values and those of their features.
#pragma once

#include <string>
#include <vector>

#include "document/markup/filter_settings.h"
#include "index/search/feature_codes.h"

namespace qmv {

// They lie in the order of the document, and nest properly; only the last starts may lack their ends.
struct FeatureEvent {
  enum Mark : uint8_t {
    kStart,
    kFeature,  // Of the start before it.
    kEnd,      // Of the innermost open element.
    kCounter,  // A point, such as a page mark, whose value holds until the next of its rank.
  };

  Mark mark;
  uint8_t level = 0;  // A start's depth, from 0, in a frame with levels.
  uint16_t rank = 0;
  uint32_t offset = 0;
  uint32_t value = 0;
};

struct ZKS_FeatureCapture {
  // The frame must have elements. `charset` is taken for a document that declares none.
  ZKS_FeatureCapture(ZKS_IndexHandle& index, uint32_t charset);

  ZKS_IndexHandle& index;
  const ZKS_IndexFrame& frame;
  std::vector<FeatureEvent> events;

  // The rest is needed only while the filter runs.
  struct ElementState {
    uint32_t openCount = 0;
    uint32_t counter = 0;
  };
  struct SiblingCount {
    uint16_t rank;
    uint32_t count;
  };
  struct OpenElement {
    const ZKS_FrameElement* element;
    size_t firstSibling;  // Where the counts of its children begin.
  };

  uint32_t defaultCharset;
  uint32_t documentCharset;
  uint32_t codePage = 0;
  std::vector<ElementState> states;  // Beside the frame's elements.
  std::vector<OpenElement> open;
  std::vector<SiblingCount> siblings;  // Of the SEQUENCE elements outside all others, then within each open one.
  std::string converted;
};

// Adds to the capture's events, and enters new symbols in the .AIDX.
MarkupListener ListenForFeatures(ZKS_FeatureCapture& capture);

// As positions and feature postings hold it: under BRIEF with the element's rank in the low bits.
[[nodiscard]] bool EncodeElementNumber(ZKS_IndexHandle& index, const ZKS_FrameElement& element, uint32_t number,
                                       uint32_t& code);

}  // namespace qmv
