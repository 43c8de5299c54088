// The mirror map of a database that holds copies: for each record identifier of the source a word with the local
// identifier of its copy, 0 for none.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "storage/ids/word_file.h"

namespace qmv {

struct ZKS_MirrorMap {
  IDWordFile file;
};

// Destroying it closes the map without writing.
using MirrorMapPtr = std::unique_ptr<ZKS_MirrorMap>;

// A missing file is an error unless `create` is set. Null on failure.
[[nodiscard]] MirrorMapPtr OpenMirrorMap(std::string_view directory, uint32_t databaseID, bool create);
// A null map succeeds.
[[nodiscard]] bool FlushMirrorMap(ZKS_MirrorMap* map);

// 0 for none, and on failure.
uint32_t GetMirrorID(ZKS_MirrorMap& map, uint32_t sourceID);
// The sources 0 and 0xFFFFFFFF are ignored.
[[nodiscard]] bool SetMirrorID(ZKS_MirrorMap& map, uint32_t sourceID, uint32_t localID);

// The lowest source that maps to the identifier into `sourceID`, 0 for none. It scans the map.
[[nodiscard]] bool FindMirrorSource(ZKS_MirrorMap& map, uint32_t localID, uint32_t& sourceID);
// The same for each of many identifiers, in any order, in one scan.
[[nodiscard]] bool FindMirrorSources(ZKS_MirrorMap& map, std::span<const uint32_t> localIDs,
                                     std::vector<uint32_t>& sourceIDs);

// Parallel arrays, by ascending local identifier.
struct MirroredIDs {
  std::vector<uint32_t> local;
  std::vector<uint32_t> source;
  std::vector<uint32_t> paired;  // Empty without a paired set.
};

// Translates a range set of sources; `paired` is empty, or a range set whose members go with them one by one. Each
// local identifier below `limit` occurs once, with its lowest source.
[[nodiscard]] bool CollectMirrorIDs(ZKS_MirrorMap& map, std::span<const uint32_t> sources,
                                    std::span<const uint32_t> paired, uint32_t limit, MirroredIDs& result);

}  // namespace qmv
