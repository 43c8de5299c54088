// How an edit names its records, and how it tells outsiders what became of them: through the change log or, in a
// database without one, through the mirror map.
#pragma once

#include <span>
#include <vector>

#include "kit/ranges.h"
#include "storage/change_log.h"
#include "storage/ids/mirror_map.h"
#include "storage/store.h"

namespace qmv {

// What became of one record.
struct RecordChange {
  uint32_t oldID = 0;        // 0: it is new.
  uint32_t newID = 0;        // 0: it has gone.
  uint32_t oldSourceID = 0;  // Its identifiers at the source of a mirror; 0 for none.
  uint32_t newSourceID = 0;
};

// Close them while the token is still held: closing the log may cut its file.
struct ChangeNotes {
  ChangeLogPtr log;
  MirrorMapPtr mirror;
  bool followsVersions = false;  // The changes name no sources; the map is searched for their old identifiers.
};

struct NotesRequest {
  LogBlockKind kind;
  bool wantsMirror = false;
  std::span<const LoggedColumn> columns = {};
  std::string_view separator = {};
};

[[nodiscard]] bool OpenChangeNotes(ChangeNotes& notes, const ZKS_DatabaseDict& database, const NotesRequest& request);
// When nothing else is open and the database has a mirror map, its sources will follow records to their new versions.
[[nodiscard]] bool FollowVersionsInMirror(ChangeNotes& notes, const ZKS_DBStore& store);
// Only for changes that are committed: what is written here cannot be taken back.
[[nodiscard]] bool WriteChangeNotes(ChangeNotes& notes, std::span<const RecordChange> changes);

// The records that a request names.
struct RecordSelection {
  std::span<const uint32_t> ids;  // A sorted range set, in the request or in `mirrored`.
  uint32_t count = 0;             // Of its members.
  MirroredIDs mirrored;
};

// With a mirror map the words name sources. Without one they are sorted in place, and `wordCount` is replaced.
[[nodiscard]] bool SelectRecords(RecordSelection& selection, const ChangeNotes& notes, const ZKS_DBStore& store,
                                 uint32_t* words, uint32_t& wordCount, std::span<const uint32_t> pairedIDs = {});

// Shows `visit(RecordChange)` each record as if it had gone, in ascending order, for as long as that returns true.
template <typename Visit>
[[nodiscard]] bool ForEachSelected(const RecordSelection& selection, Visit visit) {
  const MirroredIDs& mirrored = selection.mirrored;
  size_t place = 0;
  for (RangeWalk walk{selection.ids}; walk.Next(); ++place) {
    const RecordChange change = {.oldID = walk.number,
                                 .oldSourceID = mirrored.source.empty() ? 0 : mirrored.source[place],
                                 .newSourceID = mirrored.paired.empty() ? 0 : mirrored.paired[place]};
    if (!visit(change)) return false;
  }
  return true;
}

[[nodiscard]] bool NoteSelectionGone(ChangeNotes& notes, const RecordSelection& selection);

// After a flush that failed, for the records that a fresh read of the record index finds gone all the same: what a
// read meets is committed, whatever the flush failed at, and is told like any other change. The last error stays.
enum class GoneAs { kRemoved, kDeletedOrRemoved };
void NoteChangesReadGone(ChangeNotes& notes, const ZKS_DBStore& store, std::span<const RecordChange> changes,
                         GoneAs gone);
void NoteSelectionReadGone(ChangeNotes& notes, const ZKS_DBStore& store, const RecordSelection& selection, GoneAs gone);

}  // namespace qmv
