// Links between the versions of a record that updates have stored anew.
//
// Each record has a word, (other identifier << 1) | superseded. A superseded version names the next newer one; the
// current version names the oldest, or 0 when it is the only one. Identifiers ascend along a chain.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "storage/ids/word_file.h"

namespace qmv {

struct ZKS_IDLinkMap {
  IDWordFile file;
  std::string path;  // Also for a read-only map whose file does not exist.
  bool readOnly = false;
};

// Flushes, leaving the last error alone, and frees the map. Null is harmless.
void CloseIDLinkMap(ZKS_IDLinkMap* map);
using IDLinkMapPtr = std::unique_ptr<ZKS_IDLinkMap, Closer<CloseIDLinkMap>>;

// A missing file is created, or, when read-only, reads as one without links. Null on failure.
[[nodiscard]] IDLinkMapPtr OpenIDLinkMap(std::string_view directory, uint32_t databaseID, bool readOnly);

[[nodiscard]] bool IsRecordSuperseded(ZKS_IDLinkMap& map, uint32_t id);
// The current version of the record. 0 for a broken chain, and from the map's last word on, where nothing can have
// been superseded. A version above `highestID` is not followed: links are written before the records that they lead
// to are committed, so a reader whose record index stops there takes the last version that it knows as current.
uint32_t FollowToCurrent(ZKS_IDLinkMap& map, uint32_t id, uint32_t highestID = UINT32_MAX);

// `newID` is the next version of `oldID`.
[[nodiscard]] bool LinkRecordIDs(ZKS_IDLinkMap& map, uint32_t oldID, uint32_t newID);
// Identifiers above `highestID` will be handed out again: they lose their links, and chains that led to them end
// broken.
[[nodiscard]] bool CutLinksAbove(ZKS_IDLinkMap& map, uint32_t highestID);
// Identifiers above `highestID` were never committed: they lose their words, and the versions that they were to
// replace are current again.
[[nodiscard]] bool ForgetLinksAbove(ZKS_IDLinkMap& map, uint32_t highestID);
// Calls `visit` with each superseded identifier and its next newer version, ascending; stops with false when a word
// cannot be read or `visit` returns false.
[[nodiscard]] bool ForEachSupersededID(ZKS_IDLinkMap& map, const std::function<bool(uint32_t, uint32_t)>& visit);
[[nodiscard]] inline bool HasUnflushedLinks(const ZKS_IDLinkMap& map) { return !map.file.words.changes.empty(); }
// Writes the changed words, and syncs them as data files are synced.
[[nodiscard]] bool FlushIDLinkMap(ZKS_IDLinkMap& map);
// For a batch that was not committed: closing would write its links.
void DropUnflushedLinks(ZKS_IDLinkMap& map);

}  // namespace qmv
