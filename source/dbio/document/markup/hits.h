// Finding hits, which are given as spans of the filtered text, in the document itself: the filter runs a second time,
// only counting its text, and notes where the document stands when the count reaches a hit.
#pragma once

#include <qmvkernel/documents.h>

#include <functional>
#include <span>

#include "document/markup/document_input.h"

namespace qmv {

// Results overwrite the entries from the front; a hit whose start has been passed is left out.
struct ZKS_HitMarkList {
  std::span<ZKU_HitPoint> hits;
  int mode = 0;  // kHitPlaces, kHitSpans or kHitRewrite
  size_t next = 0;
  size_t done = 0;
  bool isOpen = false;
  uint64_t openEnd = 0;  // the text offset at which the open hit ends

  [[nodiscard]] bool Rewrites() const { return mode == kHitRewrite; }
  [[nodiscard]] bool IsExhausted() const { return !isOpen && next == hits.size(); }

  // Before text is produced from the input's next byte. True when that opens a hit.
  [[nodiscard]] bool Begin(uint32_t textOffset, const DocumentInput& input);
  // After text has been produced from the bytes taken. True when that closes the open hit.
  [[nodiscard]] bool End(uint32_t textOffset, const DocumentInput& input);
};

// One document format, as the highlighter needs it.
struct HitTracer {
  std::function<bool(const char* textPath)> filter;
  std::function<bool(DocumentInput&, ZKS_HitMarkList&)> trace;
  bool canRewrite = true;
};

// Whether a trace procedure has anything to do.
[[nodiscard]] bool AsksForHits(int flags, ZKF_HitLocator locator);

// The work and the result of a ZKF_TraceProc.
[[nodiscard]] int32_t HighlightHits(const char* path, int flags, ZKF_HitLocator locator, void* context,
                                    const HitTracer& tracer);

}  // namespace qmv
