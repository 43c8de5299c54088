// Restricting a search to a unit, element or feature of the index's frame.
#include "foundation/errors.h"
#include "index/exports/descriptor.h"
#include "index/postings/postings_frame.h"
#include "index/search/feature_codes.h"
#include "kit/ascii.h"

namespace qmv {
namespace {

// Sets the limit's ranks and flags, and what `value` must know of the element or feature.
[[nodiscard]] bool ResolveNames(const ZKS_InvertFile* postings, const char* unit, const char* featureName,
                                FeatureValue& value, ZKS_INDEXLimit& limit) {
  const int32_t rank = LookupLimitUnit(postings, unit, &value.kind);
  // The unit is called unknown only where there is a postings file that could have known it.
  if (rank < 0) return Fail(postings ? kErrUnknownUnit : kErrNoPostingsFile, unit);
  limit.elementRank = rank;

  if (TextOrEmpty(featureName).empty()) {
    // A value belongs to a named feature, so one given for a kFeature unit without a feature name
    // is refused.
    if (value.kind == ElementKind::kFeature && !value.text.empty()) return Fail(kErrLimitWithoutFeature, unit);
    // A kFeature unit with neither feature nor value asks only for presence, so presenceOnly is
    // true and isNumeric false. The kinds other than this and kBoolean turn out the other way
    // round.
    limit.presenceOnly = value.kind == ElementKind::kBoolean || value.kind == ElementKind::kFeature;
    limit.isNumeric = !limit.presenceOnly;
    return true;
  }
  // A feature name on a unit of another kind finds nothing here and fails as a bad limit value.
  const ZKS_FrameFeature* const feature =
      value.kind == ElementKind::kFeature ? LookupLimitFeature(postings, unit, featureName) : nullptr;
  if (!feature) return Fail(kErrBadLimitValue, featureName);
  limit.featureRank = feature->rank;
  limit.isNumeric = value.digital = feature->digital;
  value.sensitive = feature->sensitive;
  return true;
}

[[nodiscard]] int FindLimit(ZKS_IndexHandle& index, const char* unit, const char* feature, const char* text,
                            ZKS_INDEXLimit& limit) {
  limit = {};
  FeatureValue value{.text = TextOrEmpty(text)};
  if (!ResolveNames(index.postings.get(), unit, feature, value, limit)) return -1;
  uint32_t code = 0;
  const int32_t rank = EncodeFeatureValue(index, {limit.elementRank, limit.featureRank}, &value, false, code);
  // The ranks and flags are already set in this case, but the code stays 0. The host should read
  // the limit only after a result of 1.
  if (rank < 1) return rank;

  limit.code = code;
  if (index.postings->frame.structure == FrameStructure::kBrief) {
    // With a briefWidth of 4 the mask is 0xF, and a code of 0x30 with the element rank 2 gives the
    // rankedCode 0x32. The width must be below 32 for the shift.
    limit.rankMask = ~(UINT32_MAX << index.postings->briefWidth);
    limit.rankedCode = code | limit.elementRank;
  }
  return 1;
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int ZKF_FindDBIndexLimit(ZKS_INDEXDesc* desc, const char* unit, const char* feature, const char* value,
                                       ZKS_INDEXLimit* limit) {
  if (!desc || desc->isNull || !unit || !limit) return RefuseCall(IndexCall::kFindLimit, -1);
  return Guarded(-1, [&] {
    ZKS_IndexHandle* index = BeginIndexCall(*desc);
    return index ? FindLimit(*index, unit, feature, value, *limit) : -1;
  });
}
