#include "document/markup/hits.h"

#include "kit/files.h"

namespace qmv {
namespace {

// kHitPlaces, kHitSpans or 0.
constexpr int PositionMode(int flags) {
  const int mode = flags & ~kHitRewrite;
  return mode == kHitPlaces || mode == kHitSpans ? mode : 0;
}

struct LocatedHits {
  int32_t count = 0;
  const ZKU_HitPoint* hits = nullptr;
  int countOnly = 0;
};

LocatedHits LocateHits(const HitTracer& tracer, ZKF_HitLocator locator, void* context) {
  TempFile file;
  std::string text;
  if (!file.Name() || !tracer.filter(file.path()) || !ReadWholeFile(file.path(), text)) return {.count = -1};
  LocatedHits located;
  ZKS_TraceEnv env = {context, kTraceTextInMemory, text.data(), static_cast<uint32_t>(text.size())};
  if (!text.empty()) located.count = locator(&env, &located.hits, &located.countOnly);
  return located;
}

}  // namespace

[[nodiscard]] bool ZKS_HitMarkList::Begin(uint32_t textOffset, const DocumentInput& input) {
  if (isOpen) return false;
  while (next < hits.size() && hits[next].span.offset < textOffset) ++next;
  if (next == hits.size() || hits[next].span.offset != textOffset) return false;

  const ZKU_HitPoint hit = hits[next++];
  isOpen = true;
  openEnd = uint64_t{textOffset} + hit.span.firstLength + hit.span.secondLength;
  const DocumentPosition& start = input.position();
  if (mode == kHitPlaces) hits[done].place = {start.line, start.column};
  if (mode == kHitSpans) hits[done].span = {static_cast<uint32_t>(start.offset), hit.span.firstLength};
  return true;
}

[[nodiscard]] bool ZKS_HitMarkList::End(uint32_t textOffset, const DocumentInput& input) {
  if (!isOpen || textOffset < openEnd) return false;
  isOpen = false;
  ZKU_HitPoint& hit = hits[done++];
  if (mode == kHitPlaces) {
    hit.place.endLine = input.lastTaken().line;
    hit.place.endColumn = input.lastTaken().column;
  } else if (mode == kHitSpans) {
    hit.span.secondLength = static_cast<uint16_t>(input.position().offset - hit.span.offset - hit.span.firstLength);
  }
  return true;
}

[[nodiscard]] bool AsksForHits(int flags, ZKF_HitLocator locator) {
  return locator && ((flags & kHitRewrite) || PositionMode(flags));
}

[[nodiscard]] int32_t HighlightHits(const char* path, int flags, ZKF_HitLocator locator, void* context,
                                    const HitTracer& tracer) {
  const LocatedHits located = LocateHits(tracer, locator, context);
  const bool rewrites = (flags & kHitRewrite) && tracer.canRewrite;
  if (located.count <= 0 || (located.countOnly && !rewrites)) return located.count;

  ZKS_HitMarkList list = {.mode = rewrites ? kHitRewrite : PositionMode(flags)};
  if (list.mode == 0 || !located.hits) return 0;
  list.hits = {const_cast<ZKU_HitPoint*>(located.hits), static_cast<size_t>(located.count)};
  const DocumentSource source = {path, true};
  const auto trace = [&](DocumentInput& input) { return tracer.trace(input, list); };
  if (rewrites) return RewriteDocument(source, path, trace) ? 0 : -1;
  DocumentInput input;
  return input.Open(source) && trace(input) ? static_cast<int32_t>(list.done) : -1;
}

}  // namespace qmv
