// The places of hits in HTML and XML documents, their marking, and hits carried through a conversion.

#include <qmvkernel/documents.h>

#include <algorithm>
#include <vector>

#include "fixtures/temp_dir.h"
#include "fuzz_input.h"
#include "host/memory_host.h"

using namespace qmv::test;

namespace {

// Hits at offsets that the input's first section chooses, in ascending order as a locator gives them.
struct Locator {
  std::string choices;
  // Kept here because Locate hands out a pointer to them, which must outlive the call. The next
  // call replaces them.
  std::vector<ZKU_HitPoint> hits;

  static int32_t Locate(ZKS_TraceEnv* env, const ZKU_HitPoint** hits, int* countOnly) {
    auto& locator = *static_cast<Locator*>(env->context);
    locator.hits = HitsIn(locator.choices, env->length);
    *hits = locator.hits.data();
    *countOnly = 0;
    return static_cast<int32_t>(locator.hits.size());
  }

  static std::vector<ZKU_HitPoint> HitsIn(std::string_view choices, uint32_t length) {
    std::vector<ZKU_HitPoint> hits;
    // Each hit takes two bytes of the choices; an odd last byte is unused, and an empty text has
    // no hits.
    for (uint32_t offset = 0; choices.size() >= 2 && length > 0; choices.remove_prefix(2)) {
      // Steps of 0 to 15 keep the offsets ascending, though they may repeat. In a text of 20
      // bytes, steps of 10 and 15 give the offsets 10 and 19, the second held at the last byte.
      offset = std::min<uint32_t>(offset + static_cast<uint8_t>(choices[0]) % 16, length - 1);
      const auto size = static_cast<uint16_t>(static_cast<uint8_t>(choices[1]) % 8);
      // A size of 5 gives 3 and 3, and a size of 0 gives 1 and 0, so the first number is at least
      // 1. Only the offset is held within the text.
      hits.push_back({.span = {offset, static_cast<uint16_t>(size / 2 + 1), static_cast<uint16_t>(size - size / 2)}});
    }
    return hits;
  }
};

}  // namespace

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TempDir dir;
  static host::MemoryHost dictionary;
  FuzzInput input(data, size);
  const uint32_t charset = input.Choose(4);
  const auto sign = static_cast<uint16_t>(input.Choose(15));
  static constexpr int kFlags[] = {kHitSpans, kHitPlaces, kHitRewrite | kHitPlaces, kHitRewrite | kHitSpans};
  const int flags = input.Choose(kFlags);
  // Taken off before the rest is used, so the choices are no part of the document.
  Locator locator = {input.TakeSection()};

  for (const uint16_t format : {host::kHtml, host::kXml}) {
    ZKF_TraceProc trace = nullptr;
    if (!ZKF_CheckTraceProc(format, &trace)) continue;
    (void)trace(dir.Write("document", input.rest).c_str(), flags, charset, sign, Locator::Locate, &locator);
  }

  // The same choices are laid out again, now for the length of the text to be converted.
  std::vector<ZKU_HitPoint> hits = Locator::HitsIn(locator.choices, static_cast<uint32_t>(input.rest.size()));
  std::string output(input.rest.size() * 2 + 8, '\0');
  // The remainders bring both character sets into 1 to 3: a charset of 0 or 3 gives 1, and a sign
  // of 14 gives 3. The hit mode leaves out kHitRewrite.
  ZKS_ConvertColumn request = {.source = input.rest.c_str(),
                               .sourceCharset = 1 + charset % 3,
                               .sourceLength = static_cast<int32_t>(input.rest.size()),
                               .output = output.data(),
                               .targetCharset = 1 + sign % 3u,
                               .outputCapacity = static_cast<int32_t>(output.size()),
                               .hits = hits.data(),
                               .hitCount = static_cast<int32_t>(hits.size()),
                               .hitMode = static_cast<uint32_t>(flags & (kHitPlaces | kHitSpans))};
  (void)ZKF_ConvertColumn(&request, 0);
  return 0;
}
