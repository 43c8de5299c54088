#include "edit/rewrite.h"

#include <map>

#include "edit/record_upkeep.h"
#include "foundation/errors.h"
#include "foundation/host.h"
#include "load/context/unique_keys.h"
#include "load/update/index_update.h"
#include "storage/ids/link_map.h"
#include "storage/record/image_reader.h"
#include "storage/record/record_changes.h"
#include "storage/record/record_reader.h"
#include "storage/store.h"

namespace qmv {
namespace {

// As the new identifier of a record that has not been rewritten.
constexpr uint32_t kFailedRecord = UINT32_MAX;

enum class PassState { kRunning, kStopped, kFailed };

struct RewritePass {
  RewriteRun& run;
  const RewritePlan& plan;
  ZKS_LoadContext& context;
  PassState state = PassState::kRunning;
  IDLinkMapPtr links = nullptr;           // Null in place.
  std::vector<uint32_t> deletedIDs = {};  // In place: the records whose unique keys must not stay when the keys return.

  // A record of the pass may take the unique value of another one, which gives it up; not of one that keeps it.
  std::vector<uint32_t> uniqueColumnIDs = {};  // Of those that change, as a range set.
  std::map<uint32_t, std::vector<std::pair<ColumnWork*, std::string>>> heldKeys = {};  // By record.

  // Of the batch in hand.
  std::vector<RecordChange> waiting = {};
  std::vector<uint32_t> newIDs = {};        // One for each order, failed ones too.
  std::vector<uint32_t> rewrittenIDs = {};  // In place: those that were stored.
  bool hasFailedCommit = false;
  bool hasReopenedStore = false;  // In place, once the batch is dropped.

  ZKS_DBStore& store() const { return *context.work.store; }
};

// --- Unique values that stay with their records ---

[[nodiscard]] bool HoldStoredKeys(RewritePass& pass, uint32_t recordID, std::span<const uint32_t> columnIDs) {
  if (columnIDs.empty() || !IsInSortedRangeSet(pass.plan.liveIDs, recordID)) return true;
  IndexWork& work = pass.context.work;
  RecordSetPtr set;
  if (!ReadStoredValues(work, recordID, columnIDs, set)) return false;
  for (ZKS_DATAColumn& value : set ? EntriesOf(*set) : std::span<ZKS_DATAColumn>()) {
    ColumnWork* column = FindColumnWork(work, value.columnID);
    if (!column || !column->column.indexAtLoad || value.length == 0) continue;
    const std::string_view items = AsText(ValueBytes(value));
    NoteRewrittenKeys(work, *column, items);
    pass.heldKeys[recordID].emplace_back(column, items);
  }
  return true;
}

// A new version converts the values that it keeps from the old one, which are its own.
void ReleaseHeldKeys(RewritePass& pass, uint32_t recordID) {
  const auto held = pass.heldKeys.find(recordID);
  if (held == pass.heldKeys.end()) return;
  for (const auto& [column, items] : held->second) ForgetRewrittenKeys(pass.context.work, *column, items);
  pass.heldKeys.erase(held);
}

// The next pass decides anew which records keep their values.
void ReleaseAllHeldKeys(RewritePass& pass) {
  while (!pass.heldKeys.empty()) ReleaseHeldKeys(pass, pass.heldKeys.begin()->first);
}

[[nodiscard]] bool HoldKeptValues(RewritePass& pass) {
  for (const uint32_t columnID : pass.plan.columnIDs) {
    if (IsUniqueColumn(pass.context.work, columnID)) AppendToRangeSet(pass.uniqueColumnIDs, columnID);
  }
  if (pass.uniqueColumnIDs.empty()) return true;
  return std::ranges::all_of(pass.plan.keptValues, [&](const KeptValues& kept) {
    return HoldStoredKeys(pass, kept.recordID, kept.columnIDs);
  });
}

// --- One record ---

[[nodiscard]] bool UpdatesIndexedText(IndexWork& work, std::span<const uint32_t> columnIDs) {
  return std::ranges::any_of(columnIDs, [&](uint32_t columnID) {
    const ColumnWork* column = FindColumnWork(work, columnID);
    return column && IsTextType(column->type);
  });
}

struct Rewritten {
  RecordOutcome outcome;
  uint32_t newID = 0;
};

// A record that would be left without values is deleted, but not for a change of its attributes alone.
Rewritten Store(RewritePass& pass, const RewriteOrder& order, const EditRecord& edit, uint32_t recordID) {
  const RecordOutcome outcome = ConvertEditRecord(pass.context, edit, recordID);
  if (outcome == RecordOutcome::kStored) return {outcome, pass.context.work.currentRecord};
  return {outcome, order.columns ? 0 : order.change.oldID};
}

Rewritten RewriteInPlace(RewritePass& pass, const RewriteOrder& order) {
  const RecordAccess& access = order.access;
  const bool givesAccess = access.securityCode != kAttributeNotGiven || access.groupID != kAttributeNotGiven ||
                           access.password != kNoPasswordGiven;
  if (!order.columns && !givesAccess) return {RecordOutcome::kEmpty, order.change.oldID};
  return Store(pass, order, {.access = access, .columns = order.columns, .merges = true}, order.change.oldID);
}

// Fills in what is not given. True when what is given differs from what is stored.
[[nodiscard]] bool MergeAccess(RecordAccess& access, const ZKS_DATARecord& old) {
  const std::string_view password = FieldText(old.password);
  if (access.securityCode == kAttributeNotGiven) access.securityCode = old.securityCode;
  if (access.groupID == kAttributeNotGiven) access.groupID = old.groupID;
  if (access.password == kNoPasswordGiven) access.password = password;
  return access.securityCode != old.securityCode || access.groupID != old.groupID || access.password != password;
}

Rewritten RewriteAsNewVersion(RewritePass& pass, const RewriteOrder& order) {
  const uint32_t oldID = order.change.oldID;
  const ValueStyle style = {.raw = false,
                            .textFormatID = pass.context.work.formats.text.formatId,
                            .separator = FieldText(pass.context.raw->separator)};
  const ReadOutcome read = ReadRecord(pass.store(), {.recordID = oldID, .style = style});
  if (read == ReadOutcome::kGone) FailWithMark(kErrNoSuchRecord, oldID);
  if (read != ReadOutcome::kFound) return {RecordOutcome::kRejected};

  const RecordSetPtr old = std::move(pass.store().lastSet);
  EditRecord edit = {order.access, order.columns, old.get()};
  if (!MergeAccess(edit.access, *old) && !order.columns) return {RecordOutcome::kEmpty, oldID};
  const Rewritten result = Store(pass, order, edit, kNewRecord);
  if (result.outcome == RecordOutcome::kStored && !LinkRecordIDs(*pass.links, oldID, result.newID))
    return {RecordOutcome::kFatal};
  return result;
}

// Here kEmpty says that nothing was stored, and is no failure.
Rewritten CarryOut(RewritePass& pass, const RewriteOrder& order) {
  const uint32_t oldID = order.change.oldID;
  if (order.action != RewriteOrder::Action::kRewrite)
    return {RecordOutcome::kEmpty, order.action == RewriteOrder::Action::kLeave ? oldID : 0};
  if (!IsInSortedRangeSet(pass.plan.liveIDs, oldID)) {
    FailWithMark(kErrNoSuchRecord, oldID);
    return {RecordOutcome::kRejected};
  }
  if (!pass.links) return RewriteInPlace(pass, order);
  ReleaseHeldKeys(pass, oldID);
  return RewriteAsNewVersion(pass, order);
}

// --- Batches ---

[[nodiscard]] bool ReportNewIDs(RewriteRun& run, std::span<const uint32_t> ids) {
  NewIDList& list = run.newIDs;
  if (list.capacity == 0) return true;
  for (; list.array && list.count < list.capacity && !ids.empty(); ids = ids.subspan(1))
    list.array[list.count++] = ids.front();
  if (ids.empty()) return true;
  return (std::exchange(list.hasOverflowed, true) || WriteLoadedIDs(run.reporter, {list.array, list.count})) &&
         WriteLoadedIDs(run.reporter, ids);
}

// The links are written by the flush that commits the new versions.
[[nodiscard]] bool CommitStoredRecords(RewritePass& pass) {
  if (pass.context.work.progress.waitingCount == 0) return ReturnLookupHandles(pass.context.work);
  pass.store().index.links = pass.links.get();
  const bool committed = Guarded(false, [&] { return CommitLoadBatch(pass.context); });
  pass.store().index.links = nullptr;
  return committed;
}

// Versioned, the flush that deletes the old versions tells that none is left to settle. Only once every delete is
// queued may the header say so: a flush that the deletes bring about on their way writes entries that leave some old
// versions live, and its header must still send the next opening for writing to them.
[[nodiscard]] bool DeleteOldVersions(RewritePass& pass, std::span<const uint32_t> goneIDs) {
  ZKS_DBStore& store = pass.store();
  if (!goneIDs.empty() && !DeleteRecords(store, goneIDs)) return false;
  if (pass.links) NoteVersionsSettled(store.index);
  return goneIDs.empty() || FlushDBStore(store);
}

// Versioned, the unique keys of deleted records go at once. In place they go once every key has returned.
[[nodiscard]] bool FreeDeletedKeys(RewritePass& pass, std::span<const uint32_t> goneIDs) {
  if (pass.links) return UnindexDeletedRecords(pass.context.work.store, goneIDs);
  pass.deletedIDs.insert(pass.deletedIDs.end(), goneIDs.begin(), goneIDs.end());
  return true;
}

// A flush that failed may have written the deletes all the same: the records that a fresh read of the record index
// finds deleted lose their unique keys like the others.
[[nodiscard]] bool FreeKeysReadDeleted(RewritePass& pass, std::span<const uint32_t> goneIDs) {
  ZKS_RecordIndex index;
  if (!OpenRecordIndex(index, pass.store().directory, pass.store().databaseID, true)) return false;
  std::vector<uint32_t> deletedIDs;
  for (RangeWalk walk{goneIDs}; walk.Next();) {
    if (TestRecordEntry(index, walk.number) == kRecordDeleted) AppendToRangeSet(deletedIDs, walk.number);
  }
  return FreeDeletedKeys(pass, deletedIDs);
}

[[nodiscard]] bool DeleteAndFreeKeys(RewritePass& pass, std::span<const uint32_t> goneIDs) {
  if (DeleteOldVersions(pass, goneIDs)) return FreeDeletedKeys(pass, goneIDs);
  const ErrorLock lock;
  (void)Guarded(false, [&] { return FreeKeysReadDeleted(pass, goneIDs); });
  return false;
}

[[nodiscard]] bool CommitChanges(RewritePass& pass) {
  std::vector<uint32_t> goneIDs;
  for (const RecordChange& change : pass.waiting) {
    if (change.newID != change.oldID) AppendToRangeSet(goneIDs, change.oldID);
  }
  pass.run.hasDeleted |= !goneIDs.empty();
  if (!CommitStoredRecords(pass)) {
    // When only an index has failed the new versions are live, so the old ones must go, and their unique keys with
    // them. Otherwise the store refuses.
    ErrorLock lock;
    if (pass.store().dirty) MarkDBStoreFailed(pass.store());
    (void)DeleteAndFreeKeys(pass, goneIDs);
    return false;
  }
  return DeleteAndFreeKeys(pass, goneIDs);
}

[[nodiscard]] bool CommitBatch(RewritePass& pass) {
  RewriteRun& run = pass.run;
  const auto count = static_cast<uint32_t>(pass.waiting.size());
  if (count > 0 && !Guarded(false, [&] { return CommitChanges(pass); })) {
    pass.hasFailedCommit = true;
    return run.Abort();
  }
  pass.rewrittenIDs.clear();
  run.doneCount += count;
  if (!WriteChangeNotes(run.notes, std::exchange(pass.waiting, {}))) {
    run.hasFailedAfterCommit = true;
    run.Abort();
  }
  return (ReportNewIDs(run, std::exchange(pass.newIDs, {})) || run.Abort()) && !run.hasFailedAfterCommit;
}

// What the failed store was to make of the records that it rewrote in place. A record that it cannot tell of has none.
using PendingRecords = std::vector<std::pair<uint32_t, RecordBytes>>;

void NotePendingRecords(ZKS_DBStore& failed, std::span<const uint32_t> rewrittenIDs, PendingRecords& pending) {
  for (const uint32_t id : rewrittenIDs) {
    RecordBytes bytes;
    if (ReadRecordBytes(failed, id, bytes)) pending.emplace_back(id, std::move(bytes));
  }
}

// A store that has dropped a batch does not show what the files hold.
[[nodiscard]] bool ReopenStore(IndexWork& work) {
  DBStorePtr store =
      OpenDBStore(work.database.dbId, work.store->directory, false, FileVariant::kLive, work.store->charset);
  if (!store) return false;
  store->textFormatID = work.store->textFormatID;
  store->namedDirectory = work.store->namedDirectory;
  work.store = std::move(store);  // The old one is closed first: the files now hold all that it will ever write.
  return true;
}

// Of the pending records, `reachedIDs` gets, ascending, those that the files hold as new, in all that a read meets.
void FindReachedRecords(ZKS_DBStore& store, const PendingRecords& pending, std::vector<uint32_t>& reachedIDs) {
  for (const auto& [id, expected] : pending) {
    RecordBytes stored;
    if (ReadRecordBytes(store, id, stored) && stored == expected) reachedIDs.push_back(id);
  }
  std::ranges::sort(reachedIDs);
}

// Versioned: a new version that a fresh read of the record index finds live was committed, however far the commit got,
// and the next opening for writing deletes its old version.
void FindCommittedVersions(const ZKS_DBStore& failed, std::span<const RecordChange> waiting,
                           std::vector<uint32_t>& reachedIDs) {
  ZKS_RecordIndex index;
  if (!OpenRecordIndex(index, failed.directory, failed.databaseID, true)) return;
  for (const RecordChange& change : waiting) {
    const bool isNewVersion = change.newID != 0 && change.newID != change.oldID;
    if (isNewVersion && TestRecordEntry(index, change.newID) == kRecordLive) reachedIDs.push_back(change.newID);
  }
  std::ranges::sort(reachedIDs);
}

// Which of the waiting changes the files hold, in their order. A record that the change deletes is gone once a fresh
// read of the record index finds it so; only a failed commit can have deleted it.
std::vector<bool> FindReachedChanges(const RewritePass& pass, std::span<const uint32_t> reachedIDs) {
  ZKS_RecordIndex index;
  const bool readsDeletes =
      pass.hasFailedCommit && OpenRecordIndex(index, pass.store().directory, pass.store().databaseID, true);
  std::vector<bool> isReached;
  for (const RecordChange& change : pass.waiting) {
    const RecordState state = change.newID == 0 && readsDeletes ? TestRecordEntry(index, change.oldID) : kRecordLive;
    isReached.push_back(change.newID == 0 ? state == kRecordDeleted || state == kRecordRemoved
                                          : std::ranges::binary_search(reachedIDs, change.newID));
  }
  return isReached;
}

// Only a failed commit can have written part of the batch. The records that it rewrote or deleted all the same are
// updated, and the host and the change notes are told so; the rest of the batch failed.
void CountDroppedBatch(RewritePass& pass, const std::vector<bool>& isReached) {
  RewriteRun& run = pass.run;
  const auto reached = static_cast<uint32_t>(std::ranges::count(isReached, true));
  if (pass.hasFailedCommit) run.reporter.failedCount += static_cast<uint32_t>(pass.waiting.size()) - reached;
  run.doneCount += reached;
  // Every order but a rejected one has its change waiting, unless keeping it failed for want of memory.
  size_t place = 0;
  for (uint32_t& id : pass.newIDs) {
    if (id == kFailedRecord) continue;
    if (place >= isReached.size() || !isReached[place++]) id = kFailedRecord;
  }
  std::vector<RecordChange> reachedChanges;
  for (place = 0; place < pass.waiting.size(); ++place) {
    if (isReached[place]) reachedChanges.push_back(pass.waiting[place]);
  }
  (void)WriteChangeNotes(run.notes, reachedChanges);  // The run has failed already.
}

void DropBatch(RewritePass& pass) {
  // The run has failed already; what follows only leaves the files and the host's list as they must be after it.
  MarkDBStoreFailed(pass.store());
  (void)ReturnIndexHandles(pass.context.work);
  if (pass.links) DropUnflushedLinks(*pass.links);
  // The keys return to a reopened store whatever the check of the batch meets; a record it cannot tell of failed.
  PendingRecords pending;
  std::vector<uint32_t> reachedIDs;
  const auto notePending = [&] {
    NotePendingRecords(pass.store(), pass.rewrittenIDs, pending);
    return true;
  };
  if (!pass.hasFailedCommit || !Guarded(false, notePending)) pending.clear();
  if (!pass.links) pass.hasReopenedStore = ReopenStore(pass.context.work);
  const auto findReached = [&] {
    if (pass.links) {
      FindCommittedVersions(pass.store(), pass.waiting, reachedIDs);
    } else {
      FindReachedRecords(pass.store(), pending, reachedIDs);
    }
    return true;
  };
  const bool canTell = pass.links ? pass.hasFailedCommit : pass.hasReopenedStore;
  if (!canTell || !Guarded(false, findReached)) reachedIDs.clear();
  std::vector<bool> isReached;
  if (!Guarded(false, [&] {
        isReached = FindReachedChanges(pass, reachedIDs);
        return true;
      }))
    isReached.assign(pass.waiting.size(), false);
  CountDroppedBatch(pass, isReached);
  (void)ReportNewIDs(pass.run, pass.newIDs);
}

// --- The pass ---

PassState EndWithLastError(RewritePass& pass, PassState state) {
  pass.run.Abort();
  return state;
}

// A rejected record is told in the error file and keeps its unique values; an error that stops the run ends the pass.
PassState RejectOrder(RewritePass& pass, const RewriteOrder& order) {
  LoadReporter& reporter = pass.run.reporter;
  if (!WriteLoadError(reporter, order.change.oldID) || !HoldStoredKeys(pass, order.change.oldID, pass.uniqueColumnIDs))
    return EndWithLastError(pass, PassState::kFailed);
  return reporter.MustStop() ? EndWithLastError(pass, PassState::kStopped) : PassState::kRunning;
}

PassState TakeOrder(RewritePass& pass, const RewriteOrder& order) {
  Z_ClearError();
  if (pass.waiting.empty() && Interrupted(kInterruptRecordWork)) return EndWithLastError(pass, PassState::kStopped);

  const auto [outcome, newID] = CarryOut(pass, order);
  if (outcome == RecordOutcome::kFatal)
    return EndWithLastError(pass, pass.context.wasInterrupted ? PassState::kStopped : PassState::kFailed);
  pass.newIDs.push_back(outcome == RecordOutcome::kRejected ? kFailedRecord : newID);
  if (outcome == RecordOutcome::kRejected) return RejectOrder(pass, order);
  pass.waiting.emplace_back(order.change).newID = newID;
  if (!pass.links && outcome == RecordOutcome::kStored) pass.rewrittenIDs.push_back(newID);
  const bool isFull =
      outcome == RecordOutcome::kStored && (pass.waiting.size() >= kRecordsPerBatch || IsBatchFull(pass.context));
  return !isFull || CommitBatch(pass) ? PassState::kRunning : PassState::kFailed;
}

[[nodiscard]] bool BeginPass(RewritePass& pass, bool isVersioned) {
  ZKS_LoadContext& context = pass.context;
  context.isEdit = true;
  context.work.memoryLimit = 0;
  context.raw->commitSize = kRecordsPerBatch;
  if (isVersioned) {
    pass.links = OpenIDLinkMap(pass.store().directory, pass.store().databaseID, false);
    return pass.links && FollowVersionsInMirror(pass.run.notes, pass.store()) && HoldKeptValues(pass);
  }
  // No commit indexes these records, not even for an index that lags: their keys return at the end of the pass.
  for (ColumnWork& column : context.work.columns) column.threshold = 0;
  return ReindexChangedColumns(context, pass.plan.columnIDs, pass.plan.liveIDs, ReindexPhase::kRemoveKeys) &&
         HoldKeptValues(pass);
}

[[nodiscard]] bool WriteRecords(RewritePass& pass, const std::function<void(const RewriteProc&)>& giveOrders) {
  if (pass.run.progress) pass.run.progress(kProgressLabel, reinterpret_cast<intptr_t>("2"));
  giveOrders([&](const RewriteOrder& order) { return (pass.state = TakeOrder(pass, order)) == PassState::kRunning; });
  const bool commits =
      pass.state == PassState::kRunning || (pass.state == PassState::kStopped && pass.plan.commitsWhenStopped);
  return commits && CommitBatch(pass);
}

// No mark tells of the keys that are missing, so nothing may interrupt their return. A record that was deleted gets its
// keys back like the others, for a recovery, and then loses the unique ones.
[[nodiscard]] bool ReturnKeys(RewritePass& pass, bool hasDropped) {
  const InterruptShield shield;
  IndexWork& work = pass.context.work;
  return (!hasDropped || pass.hasReopenedStore) &&
         ReindexChangedColumns(pass.context, pass.plan.columnIDs, pass.plan.liveIDs, ReindexPhase::kAddKeys) &&
         UnindexDeletedRecords(work.store, pass.deletedIDs);
}

}  // namespace

bool RewriteRun::Abort() {
  if (!failure) Z_SaveError(&failure.emplace());
  return false;
}

[[nodiscard]] bool RewriteRecords(RewriteRun& run, const RewritePlan& plan,
                                  const std::function<void(const RewriteProc&)>& giveOrders) {
  RewritePass pass = {run, plan, *run.context};
  const bool isVersioned = UpdatesIndexedText(pass.context.work, plan.columnIDs);
  const bool isCommitted =
      Guarded(false, [&] { return BeginPass(pass, isVersioned) && WriteRecords(pass, giveOrders); });
  if (!isCommitted) {
    run.Abort();
    Guarded([&] { DropBatch(pass); });
  }
  ReleaseAllHeldKeys(pass);
  if (!isVersioned && !ReturnKeys(pass, !isCommitted)) run.Abort();
  return !run.failure;
}

[[nodiscard]] int32_t FinishRewrite(RewriteRun& run) {
  run.notes = {};
  if (!run.failure && !ReturnIndexHandles(run.context->work)) run.Abort();
  const auto reset = [&] { return ResetIfEmpty(*run.context->work.store, [&] { run.context.reset(); }); };
  if (!run.failure && run.hasDeleted && !Guarded(false, reset)) {
    run.hasFailedAfterCommit = true;
    run.Abort();
  }
  run.context.reset();
  if (run.failure) Z_RestoreError(&*run.failure);
  const int32_t result = FinishReport(run.reporter, run.doneCount, !run.failure);
  return run.hasFailedAfterCommit && !run.reporter.report ? -1 : result;
}

}  // namespace qmv
