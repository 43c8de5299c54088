// The host's objects over postings.
#include <zunkit/file.h>

#include <mutex>
#include <utility>
#include <vector>

#include "index/exports/descriptor.h"
#include "index/search/feature_codes.h"
#include "index/search/index_search.h"
#include "index/search/postings_object.h"

// It may lie in the host's memory, so it is plain, and all zeros are an empty object.
struct IDXOBJECT {
  qmv::PostingsObject* reader;  // Owned; null for an empty object.
  uint32_t engineAllocated;
};

namespace qmv {
namespace {

constexpr uint32_t kCursorModeOfObjectMode[] = {kCursorBlocks, kCursorSeekBlocks, kCursorAscendingLists};

// The objects that the engine allocated are never given back to the allocator: a freed one waits, cleared, for the
// next one that is made. So an object that is freed twice is an empty one the second time, not memory freed twice.
// They are as many as were ever in use at once, of a few bytes each.
class FreedObjects {
 public:
  void Put(IDXOBJECT* object) {
    const std::scoped_lock lock(mutex_);
    objects_.push_back(object);
  }
  [[nodiscard]] IDXOBJECT* Take() {
    const std::scoped_lock lock(mutex_);
    if (objects_.empty()) return nullptr;
    IDXOBJECT* const object = objects_.back();
    objects_.pop_back();
    return object;
  }

 private:
  std::mutex mutex_;
  std::vector<IDXOBJECT*> objects_;
};

// Never destroyed: a thread of the host may free an object, or end, while the process ends.
FreedObjects& Freed() {
  static FreedObjects* const freed = new FreedObjects;
  return *freed;
}

// The last object that this thread freed; the others wait in `Freed()`, as this one does when the thread ends.
struct SpareObject {
  ~SpareObject() {
    if (object) Guarded([&] { Freed().Put(object); });
  }
  IDXOBJECT* object = nullptr;
};
thread_local SpareObject spareObject;

[[nodiscard]] IDXOBJECT* AllocateObject() {
  if (IDXOBJECT* const spare = std::exchange(spareObject.object, nullptr)) return spare;
  if (IDXOBJECT* const freed = Guarded(nullptr, [] { return Freed().Take(); })) return freed;
  return AllocZeroed<IDXOBJECT>().release();
}

[[nodiscard]] IDXOBJECT* HandOver(IDXOBJECT* object, std::unique_ptr<PostingsObject> reader) {
  const bool allocate = !object;
  if (allocate) object = AllocateObject();
  if (object) *object = {reader.release(), allocate};
  return object;
}

// How often an object is made again after the reads of its making met a commit of another process, as a find is.
constexpr int kMostMakingsAfterCommitsMet = 3;

// A reader collects the places of its list's blocks as it is made, and the records of some, so that a commit of
// another process that one of its reads found may have given it places of before beside blocks of after. The search
// then reads the index's files again as they are and stands on its key, and the reader is made again.
[[gnu::cold]] [[nodiscard]] std::unique_ptr<PostingsObject> MakeAgainPastCommits(
    ZKS_IndexHandle& owner, uint32_t mode, uint64_t seen, std::unique_ptr<PostingsObject> reader) {
  for (int again = 0; again < kMostMakingsAfterCommitsMet && Z_CountOutsideChanges() != seen; ++again) {
    bool changed = false;
    const bool followed = FollowCommitsMet(owner, changed);
    if (followed && !changed) break;
    seen = Z_CountOutsideChanges();
    FreePostingsObject(reader.release());
    if (!followed || HasLostKey(owner)) return nullptr;
    reader = MakePostingsObject(owner, false, mode);
  }
  return reader;
}

// A companion's key is found anew at each making.
[[nodiscard]] std::unique_ptr<PostingsObject> MakeReader(ZKS_IndexHandle& owner, bool ofCompanion, uint32_t mode) {
  if (ofCompanion) return MakePostingsObject(owner, ofCompanion, mode);
  const uint64_t seen = Z_CountOutsideChanges();
  std::unique_ptr<PostingsObject> reader = MakePostingsObject(owner, ofCompanion, mode);
  if (Z_CountOutsideChanges() == seen) [[likely]]
    return reader;
  return MakeAgainPastCommits(owner, mode, seen, std::move(reader));
}

[[nodiscard]] IDXOBJECT* MakeForCurrentKey(ZKS_IndexHandle& owner, bool ofCompanion, IDXOBJECT* object, uint32_t mode,
                                           bool positionsOnDemand, ZKS_INDEXInfo* info) {
  // A key that a commit took away from under the search has no records now.
  if (!ofCompanion && HasLostKey(owner)) return HandOver(object, nullptr);
  std::unique_ptr<PostingsObject> reader = MakeReader(owner, ofCompanion, mode);
  if (!reader) return !ofCompanion && HasLostKey(owner) && !owner.tree.failed ? HandOver(object, nullptr) : nullptr;
  reader->cursor.positionsOnDemand = positionsOnDemand;
  FillKeyInfo(info, (ofCompanion ? *owner.aux : owner).keyStats);
  return HandOver(object, std::move(reader));
}

[[nodiscard]] IDXOBJECT* MakeForFeature(ZKS_IndexHandle& index, IDXOBJECT* object, FeatureRanks ranks,
                                        ZKS_INDEXInfo* info) {
  if (!AttachAuxIndex(index)) return nullptr;
  ZKS_IndexHandle& aux = *index.aux;
  if (FindIndexKey(aux, &ranks, kFindExact)) return MakeForCurrentKey(index, true, object, kCursorBlocks, false, info);
  return aux.tree.failed ? nullptr : HandOver(object, nullptr);
}

void ShowPairBytes(const PostingsObject& reader, ZKS_INDEXInvert& invert) {
  invert.complete = IsObjectBlockComplete(reader);
  const auto shown = [&](ByteSpan bytes) { return invert.complete && !bytes.empty() ? bytes.data() : nullptr; };
  invert.weights = shown(reader.block->weights);
  invert.secondAttributes = shown(reader.block->attributes);
}

[[nodiscard]] int32_t SeekBlock(PostingsObject& reader, uint32_t wantedID, ZKS_INDEXInvert& invert) {
  if (const int32_t result = SeekObjectGroup(reader, wantedID); result <= 0) return result;
  // A block counts its groups and entries in words of 32 bits, or a plain one has fewer than its body has bytes, whose
  // length is one.
  invert.groupCount = static_cast<uint32_t>(reader.block->groups.size());
  invert.groups = reader.block->groups.data();
  invert.entries = reader.block->entries.data();
  invert.entryCount = static_cast<uint32_t>(reader.block->entries.size());
  invert.hasPositions = reader.format.HasPositions();
  ShowPairBytes(reader, invert);
  // A block of pairs holds at most 2^20 entries; one of records alone holds all of its key's, and 2^31 of those would
  // be a list of 8 GiB.
  return static_cast<int32_t>(invert.entryCount);
}

// Makes `call` on the object's reader, and again where it failed on a commit of another process: the reader goes on
// from the record that it reached.
template <typename Call>
[[nodiscard]] int32_t CallOnReader(PostingsObject& reader, Call call) {
  return CallPastOutsideCommits([&] { return call(reader); }, [&] { return FollowCommitBehindDamage(reader); });
}

[[nodiscard]] int32_t GetAttributes(PostingsObject& reader, ZKS_INDEXInvert& invert, bool skipCount) {
  ByteSpan positions;
  const int32_t count = ReadObjectAttribs(reader, invert.entries, positions);
  if (count <= 0) return count;
  invert.attributeLength = static_cast<uint32_t>(positions.size());  // One entry's, within its block.
  invert.attributes = positions.data();
  ShowPairBytes(reader, invert);
  return skipCount ? 1 : count;
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD IDXOBJECT* ZKF_MakeDBIndexObject(ZKS_INDEXDesc* desc, IDXOBJECT* object, int32_t mode,
                                               uint32_t positionsOnDemand, ZKS_INDEXInfo* info) {
  if (object) *object = {};
  ClearKeyInfo(info);
  if (!desc || mode < kObjectBlocks || mode > kObjectRecords) return RefuseCall(IndexCall::kMakeObject, nullptr);
  if (desc->isNull) return HandOver(object, nullptr);
  return Guarded(nullptr, [&] {
    return CallOnIndex(*desc, [&](ZKS_IndexHandle& index) {
      return MakeForCurrentKey(index, false, object, kCursorModeOfObjectMode[mode], positionsOnDemand, info);
    });
  });
}

ZKF_NODISCARD IDXOBJECT* ZKF_ObjectDBIndexLimit(ZKS_INDEXDesc* desc, IDXOBJECT* object, uint16_t elementRank,
                                                uint16_t featureRank, ZKS_INDEXInfo* info) {
  if (object) *object = {};
  ClearKeyInfo(info);
  if (!desc || desc->isNull) return RefuseCall(IndexCall::kObjectLimit, nullptr);
  return Guarded(nullptr, [&] {
    return CallOnIndex(*desc, [&](ZKS_IndexHandle& index) {
      return MakeForFeature(index, object, {elementRank, featureRank}, info);
    });
  });
}

ZKF_NODISCARD int32_t ZKF_GetDBIndexRecords(IDXOBJECT* object, uint32_t* ids, int32_t capacity) {
  if (!object || !ids || capacity < 1) return RefuseCall(IndexCall::kGetRecords, -1);
  if (!object->reader) return 0;
  return Guarded(-1, [&] {
    return CallOnReader(*object->reader, [&](PostingsObject& reader) {
      return ReadObjectRecords(reader, {ids, static_cast<size_t>(capacity)});
    });
  });
}

ZKF_NODISCARD int32_t ZKF_SeekDBIndexInvert(IDXOBJECT* object, uint32_t wantedID, ZKS_INDEXInvert* invert) {
  if (invert) *invert = {};
  if (!object || !invert) return RefuseCall(IndexCall::kSeekInvert, -1);
  if (!object->reader) return 0;
  return Guarded(-1, [&] {
    return CallOnReader(*object->reader, [&](PostingsObject& reader) { return SeekBlock(reader, wantedID, *invert); });
  });
}

ZKF_NODISCARD int32_t ZKF_GetDBIndexAttribs(IDXOBJECT* object, ZKS_INDEXInvert* invert, int32_t skipCount) {
  if (invert) {
    invert->attributeLength = 0;
    invert->attributes = nullptr;
  }
  if (!object || !invert) return RefuseCall(IndexCall::kGetAttribs, -1);
  if (!object->reader) return 0;
  return Guarded(-1, [&] { return GetAttributes(*object->reader, *invert, skipCount); });
}

void ZKF_FreeDBIndexObject(IDXOBJECT* object) {
  if (!object) return;
  FreePostingsObject(object->reader);
  const bool engineAllocated = object->engineAllocated;
  std::memset(object, 0, sizeof *object);
  if (!engineAllocated) return;
  if (spareObject.object) {
    Guarded([&] { Freed().Put(object); });
  } else {
    spareObject.object = object;
  }
}

ZKF_NODISCARD uint32_t ZKF_SizeDBIndexObject(void) { return sizeof(IDXOBJECT); }
