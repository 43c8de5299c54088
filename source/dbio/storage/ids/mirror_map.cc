/*
 * Maps the record identifiers of a source to those of their local copies. A lookup by source reads
 * one word, while a lookup by local identifier has to scan the words in order. SetMirrorID only
 * notes a change; FlushMirrorMap takes it to the file, so it must be called before the map is
 * destroyed.
 */
#include "storage/ids/mirror_map.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "foundation/errors.h"
#include "foundation/file_names.h"
#include "kit/ranges.h"

namespace qmv {
namespace {

struct MirrorRow {
  uint32_t local;
  uint32_t source;
  uint32_t paired;

  // Compares `local` first and `source` second; CollectMirrorIDs relies on that to keep the lowest
  // source.
  auto operator<=>(const MirrorRow&) const = default;
};

// Shows `visit(source, local)` the mapped sources in ascending order, for as long as it returns true.
template <typename Visit>
[[nodiscard]] bool ScanMirror(ZKS_MirrorMap& map, Visit visit) {
  const uint32_t highest = HighestWordID(map.file);
  for (uint32_t source = 0; source < highest;) {
    uint32_t local = 0;
    if (!ReadIDWord(map.file, ++source, local)) return false;
    // Stopping early is a success: the visitor has what it wanted.
    if (local != 0 && !visit(source, local)) break;
  }
  return true;
}

}  // namespace

[[nodiscard]] MirrorMapPtr OpenMirrorMap(std::string_view directory, uint32_t databaseID, bool create) {
  const std::string path = MakeDBFileName(directory, databaseID, DBFileKind::kMirror);
  auto map = std::make_unique<ZKS_MirrorMap>();
  if (!OpenIDWordFile(map->file, path, false, create && !Z_IsValidFileName(path.c_str()))) return nullptr;
  return map;
}

// A source handed to a record reaches the file before the one that it takes over from is let go, so that a kill
// between the writes leaves the record reachable through both rather than through neither.
[[nodiscard]] bool FlushMirrorMap(ZKS_MirrorMap* map) {
  if (!map) return true;
  std::map<uint32_t, uint32_t>& changes = map->file.words.changes;
  std::map<uint32_t, uint32_t> letGo;
  // When record 7 moves from source 3 to source 9, the changes are 3 to 0 and 9 to 7. The zero is
  // set aside here, so 9 is written first and 3 is cleared by the second flush.
  for (auto change = changes.begin(); change != changes.end();) {
    if (change->second == 0) {
      letGo.insert(changes.extract(change++));
    } else {
      ++change;
    }
  }
  const bool handedOver = FlushIDWordFile(map->file);
  // Put back even after a failed write, so the zeros are not lost. Both maps were split from one,
  // so no keys clash and merge takes over every entry.
  changes.merge(letGo);
  return handedOver && FlushIDWordFile(map->file);
}

uint32_t GetMirrorID(ZKS_MirrorMap& map, uint32_t sourceID) {
  uint32_t localID = 0;
  return ReadIDWord(map.file, sourceID, localID) ? localID : 0;
}

[[nodiscard]] bool SetMirrorID(ZKS_MirrorMap& map, uint32_t sourceID, uint32_t localID) {
  if (map.file.busy) return false;
  if (sourceID == 0 || sourceID == UINT32_MAX) return true;
  map.file.busy = true;
  uint32_t current = 0;
  // A failed read leaves `busy` set, and later calls are refused.
  if (!ReadIDWord(map.file, sourceID, current)) return false;
  if (current != localID) ChangeEntry(map.file.words, sourceID, localID);
  map.file.busy = false;
  return true;
}

[[nodiscard]] bool FindMirrorSource(ZKS_MirrorMap& map, uint32_t localID, uint32_t& sourceID) {
  std::vector<uint32_t> sources;
  if (!FindMirrorSources(map, {&localID, 1}, sources)) return false;
  sourceID = sources.front();
  return true;
}

[[nodiscard]] bool FindMirrorSources(ZKS_MirrorMap& map, std::span<const uint32_t> localIDs,
                                     std::vector<uint32_t>& sourceIDs) {
  sourceIDs.assign(localIDs.size(), 0);
  std::unordered_multimap<uint32_t, size_t> wanted(localIDs.size());
  for (size_t place = 0; place < localIDs.size(); ++place) {
    if (localIDs[place] != 0) wanted.emplace(localIDs[place], place);
  }
  return wanted.empty() || ScanMirror(map, [&](uint32_t source, uint32_t local) {
           const auto [first, last] = wanted.equal_range(local);
           for (auto entry = first; entry != last; ++entry) sourceIDs[entry->second] = source;
           // Sources ascend, so the first hit is the lowest, and dropping it here keeps a later
           // one from overwriting it. With 2 and 5 both mapped to 7, asking for 7, 0, 7 gives 2,
           // 0, 2.
           wanted.erase(first, last);
           return !wanted.empty();
         });
}

[[nodiscard]] bool CollectMirrorIDs(ZKS_MirrorMap& map, std::span<const uint32_t> sources,
                                    std::span<const uint32_t> paired, uint32_t limit, MirroredIDs& result) {
  result = {};
  std::vector<MirrorRow> rows;
  for (RangeWalk source{sources}, pair{paired}; source.Next();) {
    // The pair moves on for each source, mapped or not, to keep the two sets in step.
    if (!paired.empty() && !pair.Next()) return Fail(kErrPairedSetShort);
    uint32_t local = 0;
    if (!ReadIDWord(map.file, source.number, local)) return false;
    if (local != 0 && local < limit) rows.push_back({local, source.number, pair.number});
  }
  std::ranges::sort(rows);

  for (const MirrorRow& row : rows) {
    // Sources 4, 5, 6 mapped to 9, 3, 9 sort as (3, 5), (9, 4), (9, 6); the last is skipped, which
    // leaves local 3, 9 with sources 5, 4.
    if (!result.local.empty() && result.local.back() == row.local) continue;
    result.local.push_back(row.local);
    result.source.push_back(row.source);
    if (!paired.empty()) result.paired.push_back(row.paired);
  }
  return true;
}

}  // namespace qmv
