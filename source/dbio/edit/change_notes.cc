/*
 * Sends record changes to a change log or a mirror map and commits them there. Opening decides the
 * outlet, and the log wins when the database has one. SelectRecords then reads the request's words
 * according to that choice, so it has to run after opening. Committed changes go through
 * WriteChangeNotes or NoteSelectionGone; after a failed flush, the ReadGone functions look in the
 * record index first and pass on only what is gone there.
 */
#include "edit/change_notes.h"

#include <algorithm>

#include "foundation/file_names.h"

namespace qmv {
namespace {

[[nodiscard]] bool LogChange(ZKS_ChangeLog* log, const RecordChange& change) {
  // A changed or deleted record is logged with both identifiers, the new one being 0 after a
  // deletion; a new record is logged by its new identifier alone.
  return change.oldID != 0 ? LogRecordID(log, change.oldID, change.newID) : LogRecordID(log, change.newID);
}

// A source that an earlier change has handed to another record stays that one's.
[[nodiscard]] bool MirrorChange(ZKS_MirrorMap& map, const RecordChange& change) {
  // Say record 5 becomes 8 and moves from source 1 to 2, then record 6 becomes 9 and moves from
  // source 2 to 3. By the second change source 2 already maps to 8, not 6, so it is not cleared.
  const bool leavesSource = change.oldSourceID != 0 && GetMirrorID(map, change.oldSourceID) == change.oldID;
  // Clearing comes first, so that when both sources are the same the new identifier is what
  // remains.
  return (!leavesSource || SetMirrorID(map, change.oldSourceID, 0)) &&
         SetMirrorID(map, change.newSourceID, change.newID);
}

[[nodiscard]] bool AddNote(ChangeNotes& notes, const RecordChange& change) {
  return notes.mirror ? MirrorChange(*notes.mirror, change) : LogChange(notes.log.get(), change);
}

[[nodiscard]] bool CommitNotes(ChangeNotes& notes) {
  return CommitLogBlock(notes.log.get()) && FlushMirrorMap(notes.mirror.get());
}

// One scan of the map serves all changes.
[[nodiscard]] bool FollowVersions(ZKS_MirrorMap& map, std::span<const RecordChange> changes) {
  // Both lists run parallel to `changes`: sourceIDs[place] belongs to changes[place].
  std::vector<uint32_t> oldIDs, sourceIDs;
  // A zero keeps the place of a change with no new version to follow. Changes 5 to 8, 6 to 0 and 7
  // to 7 give 5, 0, 0.
  for (const RecordChange& change : changes)
    oldIDs.push_back(change.newID != 0 && change.newID != change.oldID ? change.oldID : 0);
  // All sources are looked up before the first is rewritten. With 5 to 8 and 8 to 9 in one call,
  // the source of 5 therefore ends at 8 and is not carried on to 9.
  if (!FindMirrorSources(map, oldIDs, sourceIDs)) return false;
  for (size_t place = 0; place < changes.size(); ++place) {
    if (!SetMirrorID(map, sourceIDs[place], changes[place].newID)) return false;
  }
  return true;
}

[[nodiscard]] bool ReadsGone(ZKS_RecordIndex& index, uint32_t recordID, GoneAs gone) {
  const RecordState state = TestRecordEntry(index, recordID);
  return state == kRecordRemoved || (gone == GoneAs::kDeletedOrRemoved && state == kRecordDeleted);
}

// `forEachChange(visit)` shows `visit` the changes. A record whose entry cannot be read is not told of.
template <typename ForEachChange>
void NoteReadGone(ChangeNotes& notes, const ZKS_DBStore& store, GoneAs gone, ForEachChange forEachChange) {
  if (!notes.log && !notes.mirror) return;
  // Declared outside the guarded block, so it also covers whatever that block leaves behind.
  const ErrorLock lock;
  (void)Guarded(false, [&] {
    ZKS_RecordIndex index;
    if (!OpenRecordIndex(index, store.directory, store.databaseID, true)) return false;
    // Collected first and written in one call, because WriteChangeNotes commits each time it is
    // called.
    std::vector<RecordChange> reached;
    (void)forEachChange([&](const RecordChange& change) {
      if (ReadsGone(index, change.oldID, gone)) reached.push_back(change);
      // Returning true keeps the walk going past records that are still there.
      return true;
    });
    return WriteChangeNotes(notes, reached);
  });
}

}  // namespace

[[nodiscard]] bool OpenChangeNotes(ChangeNotes& notes, const ZKS_DatabaseDict& database, const NotesRequest& request) {
  if (database.changeLog)
    return (notes.log = BeginLogBlock(database, request.kind, request.columns, request.separator)) != nullptr;
  // Wanting no mirror is a success that leaves both outlets empty; NoteSelectionGone and
  // NoteReadGone then return at once.
  return !request.wantsMirror ||
         (notes.mirror = OpenMirrorMap(FieldText(database.dataPath), database.dbId, true)) != nullptr;
}

[[nodiscard]] bool FollowVersionsInMirror(ChangeNotes& notes, const ZKS_DBStore& store) {
  if (notes.log || notes.mirror) return true;
  // A database without a usable mirror file has nothing to follow, which is not an error.
  if (!Z_IsValidFileName(MakeDBFileName(store.directory, store.databaseID, DBFileKind::kMirror).c_str())) return true;
  notes.mirror = OpenMirrorMap(store.directory, store.databaseID, false);
  return notes.followsVersions = notes.mirror != nullptr;
}

[[nodiscard]] bool WriteChangeNotes(ChangeNotes& notes, std::span<const RecordChange> changes) {
  if (changes.empty()) return true;
  // Stops at the first change that cannot be noted, and then nothing is committed here.
  const bool noted =
      notes.followsVersions
          ? FollowVersions(*notes.mirror, changes)
          : std::ranges::all_of(changes, [&](const RecordChange& change) { return AddNote(notes, change); });
  return noted && CommitNotes(notes);
}

[[nodiscard]] bool SelectRecords(RecordSelection& selection, const ChangeNotes& notes, const ZKS_DBStore& store,
                                 uint32_t* words, uint32_t& wordCount, std::span<const uint32_t> pairedIDs) {
  const uint32_t limit = store.index.highestID + 1;
  // Any open map counts, even one from FollowVersionsInMirror: from then on the words are taken as
  // source identifiers.
  if (notes.mirror) {
    if (!CollectMirrorIDs(*notes.mirror, {words, wordCount}, pairedIDs, limit, selection.mirrored)) return false;
    // `ids` views a member of the same selection, so a copy of the selection would still view the
    // original's list.
    selection.ids = selection.mirrored.local;
    // Counting words as records holds only because this list names each record singly, without
    // ranges; ForEachSelected relies on the same to pair it with the sources.
    selection.count = static_cast<uint32_t>(selection.ids.size());
    return true;
  }
  const int64_t count = Z_SortRangeSet(words, &wordCount, limit);
  if (count < 0) return false;
  // Views the caller's array, which must outlive the selection. Here `wordCount` counts words and
  // `count` records, and a range makes them differ.
  selection.ids = {words, wordCount};
  selection.count = static_cast<uint32_t>(count);
  return true;
}

[[nodiscard]] bool NoteSelectionGone(ChangeNotes& notes, const RecordSelection& selection) {
  if (!notes.log && !notes.mirror) return true;
  return ForEachSelected(selection, [&](const RecordChange& change) { return AddNote(notes, change); }) &&
         CommitNotes(notes);
}

void NoteChangesReadGone(ChangeNotes& notes, const ZKS_DBStore& store, std::span<const RecordChange> changes,
                         GoneAs gone) {
  NoteReadGone(notes, store, gone, [&](const auto& visit) { return std::ranges::all_of(changes, visit); });
}

void NoteSelectionReadGone(ChangeNotes& notes, const ZKS_DBStore& store, const RecordSelection& selection,
                           GoneAs gone) {
  NoteReadGone(notes, store, gone, [&](const auto& visit) { return ForEachSelected(selection, visit); });
}

}  // namespace qmv
