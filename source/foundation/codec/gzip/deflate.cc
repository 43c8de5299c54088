// The GZIP encoder: cuts the text into literals and matches, favouring size over speed.

#include "codec/bytes/match_finder.h"
#include "codec/gzip/block_writer.h"
#include "codec/gzip/gzip.h"

namespace qmv::deflate {
namespace {

constexpr uint32_t kMaxTries = 4096;
constexpr uint32_t kGoodLength = 32;  // A match this long is hard to beat, so less effort goes into trying.
constexpr uint32_t kMaxShortMatchDistance = 4096;  // Farther back, three literals are cheaper.

class Deflater {
 public:
  void Run(ZKS_ByteIO& source, ZKS_ByteIO& sink) {
    finder_.Start(source);
    block_.Start(sink);
    for (uint32_t start = 0;;) {
      const uint32_t end = CollectBlock(start);
      const bool isFinal = end == finder_.size() && finder_.HoldsEnd();
      block_.WriteBlock({finder_.text() + start, end - start}, isFinal);
      if (isFinal || sink.failed) return;
      // A block never spans a slide, so its text is at hand should it be stored.
      start = end < finder_.SearchEnd() ? end : finder_.Slide(source, end);
    }
  }

 private:
  TextMatch FindAndAdd(uint32_t position, uint32_t toBeat) {
    const MatchLimits limits = {kMaxLength, kMaxMatchDistance, toBeat < kGoodLength ? kMaxTries : kMaxTries / 4};
    const TextMatch match = finder_.Find(position, limits, toBeat);
    finder_.Add(position);
    return match.length == kMinLength && match.distance > kMaxShortMatchDistance ? TextMatch{} : match;
  }

  // Fills a block from `position` on and returns where it ends. Matching is lazy: a match gives way to a literal when
  // the next position has a longer one.
  uint32_t CollectBlock(uint32_t position) {
    const uint32_t end = finder_.SearchEnd();
    const uint8_t* const text = finder_.text();
    TextMatch match;  // Found at `position` by looking ahead.
    while (match.length > 0 || (position < end && !block_.IsFull())) {
      if (match.length == 0) match = FindAndAdd(position, kMinLength - 1);
      if (match.length == 0) {
        block_.AddLiteral(text[position++]);
        continue;
      }
      const TextMatch longer = FindAndAdd(position + 1, match.length);
      if (longer.length > 0) {
        block_.AddLiteral(text[position++]);
      } else {
        block_.AddMatch(match.length, match.distance);
        for (uint32_t i = 2; i < match.length; ++i) finder_.Add(position + i);
        position += match.length;
      }
      match = longer;
    }
    return position;
  }

  MatchFinder<kMinLength> finder_;
  BlockWriter block_;
};

}  // namespace
}  // namespace qmv::deflate

[[nodiscard]] bool qmv::GZIPEncode(ZKS_ByteIO& source, ZKS_BitIO& sink, MethodState* state) {
  CallState call(kMethodGZIP, state);
  auto* deflater = call.Encoder<deflate::Deflater>();
  if (!deflater) return false;
  deflater->Run(source, sink.bytes);
  return StreamsAreSound(source, sink);
}
