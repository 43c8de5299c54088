#include "storage/ids/link_map.h"

#include "foundation/errors.h"
#include "foundation/file_names.h"
#include "storage/file_header.h"

namespace qmv {
namespace {

constexpr uint32_t kSuperseded = 1;
constexpr uint32_t kHighestLinkableID = UINT32_MAX >> 1;

uint32_t OtherID(uint32_t word) { return word >> 1; }

// The last word is always that of a current version.
[[nodiscard]] bool MayBeSuperseded(const ZKS_IDLinkMap& map, uint32_t id) {
  return id != 0 && id < HighestWordID(map.file);
}

// A version superseded by one above the highest is current again, and names the oldest of its chain as that one did.
[[nodiscard]] bool ReinstateVersion(IDWordFile& file, uint32_t id, uint32_t word, uint32_t highestID) {
  if (!(word & kSuperseded) || OtherID(word) <= highestID) return true;
  uint32_t newer = 0;
  if (!ReadIDWord(file, OtherID(word), newer)) return false;
  const uint32_t oldest = newer & kSuperseded ? 0 : OtherID(newer);
  ChangeEntry(file.words, id, oldest == id ? uint32_t{0} : oldest << 1);
  return true;
}

}  // namespace

[[nodiscard]] IDLinkMapPtr OpenIDLinkMap(std::string_view directory, uint32_t databaseID, bool readOnly) {
  IDLinkMapPtr map(new ZKS_IDLinkMap);
  map->path = MakeDBFileName(directory, databaseID, DBFileKind::kLinks);
  map->readOnly = readOnly;
  const bool missing = !Z_IsValidFileName(map->path.c_str());
  if ((missing && readOnly) || OpenIDWordFile(map->file, map->path, readOnly, missing)) return map;
  // An optimisation deletes the file of a database without change log while readers of other processes may be opening
  // it: one that it went from first reads the database as it stands, without links.
  if (!readOnly || Z_GetLastError() != kErrNoSuchFile) return nullptr;
  Z_ClearError();
  return map;
}

void CloseIDLinkMap(ZKS_IDLinkMap* map) {
  if (!map) return;
  ErrorLock lock;
  (void)FlushIDLinkMap(*map);  // Writers flush before they close; this is for a map given up on.
  delete map;
}

[[nodiscard]] bool IsRecordSuperseded(ZKS_IDLinkMap& map, uint32_t id) {
  uint32_t word = 0;
  return MayBeSuperseded(map, id) && ReadIDWord(map.file, id, word) && (word & kSuperseded);
}

uint32_t FollowToCurrent(ZKS_IDLinkMap& map, uint32_t id, uint32_t highestID) {
  if (!MayBeSuperseded(map, id)) return 0;
  for (uint32_t word = 0; ReadIDWord(map.file, id, word); id = OtherID(word)) {
    if (!(word & kSuperseded) || OtherID(word) > highestID) return id;
    if (OtherID(word) <= id) break;
  }
  return 0;
}

[[nodiscard]] bool LinkRecordIDs(ZKS_IDLinkMap& map, uint32_t oldID, uint32_t newID) {
  IDWordFile& file = map.file;
  if (file.busy) return false;
  if (oldID == 0 || newID == 0 || oldID == newID) return true;
  if (map.readOnly) return FailOnFile(kErrReadOnlyFile, map.path);
  if (std::max(oldID, newID) > kHighestLinkableID) return Fail(kErrIDLimit);

  file.busy = true;
  uint32_t word = 0;
  if (!ReadIDWord(file, oldID, word)) return false;
  const uint32_t oldest = word == 0 || (word & kSuperseded) ? oldID : OtherID(word);
  ChangeEntry(file.words, oldID, newID << 1 | kSuperseded);
  ChangeEntry(file.words, newID, oldest << 1);
  file.busy = false;
  return true;
}

[[nodiscard]] bool CutLinksAbove(ZKS_IDLinkMap& map, uint32_t highestID) {
  IDWordFile& file = map.file;
  const uint32_t last = HighestWordID(file);
  uint32_t word = 0;
  // Every version has a word, so without one above the highest no chain leads there.
  for (uint32_t id = last; word == 0; --id) {
    if (id <= highestID) return true;
    if (!ReadIDWord(file, id, word)) return false;
  }
  for (uint32_t id = 1; id <= last; ++id) {
    if (!ReadIDWord(file, id, word)) return false;
    if (id > highestID ? word != 0 : OtherID(word) > highestID)
      ChangeEntry(file.words, id, id > highestID ? 0 : kSuperseded);
  }
  return true;
}

[[nodiscard]] bool ForgetLinksAbove(ZKS_IDLinkMap& map, uint32_t highestID) {
  IDWordFile& file = map.file;
  const uint32_t last = HighestWordID(file);
  // A chain ascends, so each old version is put back before its newer one loses the word that names the oldest.
  for (uint32_t id = 1; id <= last; ++id) {
    uint32_t word = 0;
    if (!ReadIDWord(file, id, word)) return false;
    if (id > highestID) {
      if (word != 0) ChangeEntry(file.words, id, uint32_t{0});
    } else if (!ReinstateVersion(file, id, word, highestID)) {
      return false;
    }
  }
  return true;
}

[[nodiscard]] bool ForEachSupersededID(ZKS_IDLinkMap& map, const std::function<bool(uint32_t, uint32_t)>& visit) {
  const uint32_t last = HighestWordID(map.file);
  for (uint32_t id = 1; id <= last; ++id) {
    uint32_t word = 0;
    if (!ReadIDWord(map.file, id, word)) return false;
    if ((word & kSuperseded) && !visit(id, OtherID(word))) return false;
  }
  return true;
}

// Where data files are synced, the links of new versions are on the disk before the entries that commit them.
[[nodiscard]] bool FlushIDLinkMap(ZKS_IDLinkMap& map) {
  const bool changed = HasUnflushedLinks(map);
  return FlushIDWordFile(map.file) && (!changed || FlushByOption(map.file.words.file.get()));
}

void DropUnflushedLinks(ZKS_IDLinkMap& map) { map.file.words.changes.clear(); }

}  // namespace qmv
