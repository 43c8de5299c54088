// What the exported index functions share.
#pragma once

#include <qmvkernel/index.h>

#include <utility>

#include "index/handle/index_handle.h"

namespace qmv {

// The marks of their argument checks.
enum class IndexCall : uint32_t {
  kOpen = 2040,
  kFindFirst = 2041,
  kFindFirstEx = 2042,
  kFindNext = 2043,
  kFindCurrent = 2044,
  kFindLimit = 2045,
  kObjectLimit = 2046,
  kMakeObject = 2047,
  kGetRecords = 2049,
  kSeekInvert = 2050,
  kGetAttribs = 2051,
};

// BeginIndexCall after a header of an index has been written since the handle last looked.
[[nodiscard]] ZKS_IndexHandle* BeginIndexCallAfterWrites(ZKS_INDEXDesc& desc, ZKS_IndexHandle& index);

// Not for the null descriptor. A search changes nothing, so each call may try again where an earlier one met damage.
// A commit that the descriptor's thread has made since its last call is followed first. Null on failure. A lookup
// calls twice a term, to find the key and to make its reader, and mostly nothing is written meanwhile: that costs a
// compare in line.
[[nodiscard]] inline ZKS_IndexHandle* BeginIndexCall(ZKS_INDEXDesc& desc) {
  ZKS_IndexHandle& index = *static_cast<ZKS_IndexHandle*>(desc.handle);
  index.tree.failed = false;
  if (index.aux) index.aux->tree.failed = false;
  if (CountIndexHeaderWrites() == index.headerWritesSeen) return &index;
  return BeginIndexCallAfterWrites(desc, index);
}

// After a call that failed on damage which a commit of another process brought about: the descriptor now reads the
// index as that commit left it, and the call may be made again. False when the damage is the files' own.
[[nodiscard]] bool BeginCallAgain(ZKS_INDEXDesc& desc, ZKS_IndexHandle& index);

// How often a call is made again after damage, each time after another process's commit: a writer that commits as
// fast as a call reads would otherwise hold it off without end.
constexpr int kMostCallsAfterDamage = 3;

[[nodiscard]] inline bool HasFailed(bool result) { return !result; }
[[nodiscard]] inline bool HasFailed(const void* result) { return result == nullptr; }
[[nodiscard]] inline bool HasFailed(int32_t result) { return result < 0; }

// Makes `call` until it succeeds, or until `followed()`, after its failure, tells that no commit of another process
// lies behind it, at most `most` times again.
template <typename Call, typename Followed>
[[nodiscard]] auto CallPastOutsideCommits(Call call, Followed followed, int most = kMostCallsAfterDamage) {
  auto result = call();
  for (int again = 0; HasFailed(result) && again < most && followed(); ++again) result = call();
  return result;
}

// Makes `call` on the descriptor's index, and again where it failed on a commit of another process. Null or false
// where the index cannot be read.
template <typename Call>
[[nodiscard]] auto CallOnIndex(ZKS_INDEXDesc& desc, Call call) -> decltype(call(std::declval<ZKS_IndexHandle&>())) {
  ZKS_IndexHandle* const index = BeginIndexCall(desc);
  if (!index) return {};
  return CallPastOutsideCommits([&] { return call(*index); }, [&] { return BeginCallAgain(desc, *index); });
}

inline void ClearKeyInfo(ZKS_INDEXInfo* info) {
  if (info) std::memset(info, 0, sizeof *info);
}

inline void FillKeyInfo(ZKS_INDEXInfo* info, const IndexKeyStats& stats) {
  if (info) *info = {stats.identity, stats.positions, stats.records, stats.highestID, 1, stats.characters};
}

}  // namespace qmv
