#include "load/parallel/parallel_update.h"

#include <mutex>

#include "foundation/settings.h"
#include "index/handle/index_cache.h"
#include "lexparse/parse.h"
#include "load/parallel/term_run.h"
#include "load/update/index_space.h"
#include "load/update/text_pass.h"

namespace qmv {
namespace {

constexpr int64_t kFirstPercent = 10;
// The calling thread parses and joins a share of its own, beside the workers.
constexpr int kShares = kFlowStages + 1;
// Parsing is thought to be followed by a tenth as much again.
constexpr double kWorkPerByte = 1.1;

// One column's part in the update.
struct ColumnJob {
  ColumnWork* entry = nullptr;
  std::optional<uint32_t> newMark;
  IndexPtr index = nullptr;          // Open ahead for a column with texts.
  std::vector<TermRun> runs = {};    // When those have been parsed ahead: one for each stretch of records,
  std::vector<TermRun> joined = {};  // and one for each share of the terms.
};

}  // namespace

struct DeferredAdd {
  ColumnJob job;
  uint32_t recordCount = 0;
};

void DeferredAddDeleter::operator()(DeferredAdd* add) const {
  if (add->job.index) {
    ErrorLock lock;
    DiscardIndexChanges(*add->job.index);
  }
  delete add;
}

namespace {

struct ParallelUpdate {
  FlowControl& control;
  ZKS_IndexBatch batch;
  bool defersTexts = false;
  std::unique_ptr<DeferredAdd, DeferredAddDeleter> deferred = nullptr;
  std::array<OwnedLexEnv, kShares> lexicals = {};
  std::vector<ColumnJob> jobs = {};
  std::mutex saving = {};  // Free space is asked for and used by one index at a time.

  std::atomic<uint64_t> parsedBytes = 0;  // Starts as the equivalent of the percent reached before.
  uint64_t bytesPerPercent = 0;
};

// --- Progress ---

void StartProgress(ParallelUpdate& update) {
  ProgressBlock& progress = update.batch.work.progress;
  progress.RiseTo(kFirstPercent);
  const double done = static_cast<double>(std::min(progress.percent, kLastPercent)) / 100;
  const double total = progress.queuedBytes * kWorkPerByte / (1 - done);
  update.parsedBytes = static_cast<uint64_t>(total * done);
  update.bytesPerPercent = static_cast<uint64_t>(total / 100);
}

void ReportProgress(ParallelUpdate& update) {
  if (update.bytesPerPercent == 0) return;
  const uint64_t percent = std::min<uint64_t>(update.parsedBytes / update.bytesPerPercent, kLastPercent);
  update.batch.work.progress.RiseTo(static_cast<int64_t>(percent));
}

[[nodiscard]] bool RunWorkers(ParallelUpdate& update, const std::function<bool(int number)>& work,
                              const MeanwhileWork& meanwhile = {}) {
  if (!RunSideBySide(
          update.control, work, [&] { ReportProgress(update); }, meanwhile))
    return false;
  ReportProgress(update);
  return true;
}

// The same with the calling thread taking the last share.
[[nodiscard]] bool RunShares(ParallelUpdate& update, const std::function<bool(int share)>& work) {
  return RunWorkers(update, work, [&] {
    if (!Guarded(false, [&] { return work(kShares - 1); })) update.control.Stop();
  });
}

// --- Parsing ---

// Where each share's stretch begins, and where the last ends. They hold about the same number of bytes.
std::array<size_t, kShares + 1> CutIntoStretches(const ColumnWork& entry) {
  std::array<size_t, kShares + 1> bounds = {};
  double bytes = 0;
  size_t next = 0;
  for (int share = 1; share < kShares; ++share) {
    while (next < entry.queue.size() && bytes < entry.queuedBytes * share / kShares)
      bytes += static_cast<double>(entry.queue[next++].size);
    bounds[share] = next;
  }
  bounds.back() = entry.queue.size();
  return bounds;
}

// One column's texts, parsed in stretches side by side.
struct ColumnParse {
  ParallelUpdate& update;
  ColumnJob& job;
  TextPass pass;
  std::array<size_t, kShares + 1> bounds = {};
  std::vector<RecordWeight> weights = {};  // One for each queued value.
  ListFormat format = {};                  // That of the first stretch's terms, which all share.
};

[[nodiscard]] bool ParseStretch(ColumnParse& parse, int share) {
  const std::vector<QueuedValue>& queue = parse.job.entry->queue;
  TermGatherer gatherer;
  if (!PrepareGatherer(parse.pass, gatherer)) return false;
  for (size_t i = parse.bounds[share]; i < parse.bounds[share + 1]; ++i) {
    if (parse.update.control.stopped ||
        !ExtractRecordTerms(parse.pass, parse.update.lexicals[share], queue[i], gatherer, parse.weights[i]))
      return false;
    parse.update.parsedBytes += queue[i].size;
  }
  ZKS_TermTree& terms = gatherer.trees.terms;
  terms.format.structure = GetPostingsStructure(parse.pass.index);
  if (share == 0) parse.format = terms.format;
  return DrainIntoRun(terms, parse.job.runs[share]);
}

[[nodiscard]] bool ParseColumnTexts(ParallelUpdate& update, ColumnJob& job) {
  const std::vector<QueuedValue>& queue = job.entry->queue;
  ColumnParse parse = {update, job, {update.batch, *job.entry, *job.index}};
  if (!BeginTextPass(parse.pass)) return false;
  parse.bounds = CutIntoStretches(*job.entry);
  parse.weights.resize(queue.size());
  job.runs.resize(kShares);
  job.joined.resize(kShares);

  const auto parseStretch = [&](int share) { return ParseStretch(parse, share); };
  const auto joinShare = [&](int share) { return JoinTermRuns(parse.format, job.runs, share, job.joined[share]); };
  if (!RunShares(update, parseStretch) || !RunShares(update, joinShare)) return false;
  for (size_t i = 0; i < queue.size(); ++i) {
    if (!KeepRecordWeight(parse.pass, queue[i].recordID, parse.weights[i])) return false;
  }
  return true;
}

// --- Inserting ---

[[nodiscard]] bool OpenJobIndex(const IndexWork& work, ColumnJob& job) {
  if (!job.index) job.index = OpenColumnIndex(work, job.entry->column);
  if (!job.index) return false;
  if (Settings().memoryMode != 0) job.index->tree.cacheBudget = 0;
  ReadKeyPagesAhead(*job.index);
  return true;
}

[[nodiscard]] bool AddJobTerms(ParallelUpdate& update, ColumnJob& job, int worker) {
  if (!job.runs.empty()) return AddTermRuns(*job.index, job.joined, update.control.stopped);
  ZKS_IndexBatch batch = update.batch;
  batch.lexical = &update.lexicals[worker];
  batch.stopped = &update.control.stopped;
  int64_t seconds = 0;
  ColumnWork& entry = *job.entry;
  if (!(IsTextType(entry.type) ? UpdateTextColumnIndex : UpdateValueColumnIndex)(batch, entry, *job.index, 0, seconds))
    return false;
  update.parsedBytes += static_cast<uint64_t>(entry.queuedBytes);
  return true;
}

[[nodiscard]] bool SaveJobIndex(ColumnJob& job) {
  ZKS_IndexHandle& index = *job.index;
  if (job.newMark && index.header.recordMark < *job.newMark) {
    index.header.recordMark = *job.newMark;
    index.dirty = true;
  }
  if (HasUnsavedChanges(index) &&
      !(CheckBatchSpace(index, FieldText(job.entry->column.indexPath)) && SaveIndexHandle(index)))
    return false;
  return ReturnIndexToCache(std::move(job.index));
}

// While no other worker saves. Only the save is held: freeing the job's terms after it waits for no one.
[[nodiscard]] bool SaveJobIndexAlone(ParallelUpdate& update, ColumnJob& job) {
  const std::lock_guard lock(update.saving);
  return SaveJobIndex(job);
}

// The largest text column whose terms were joined ahead may be left to the next batch. Its index is then one that
// storing records never looks into, unlike the indexes that keep keys unique.
void DeferLargestTexts(ParallelUpdate& update) {
  std::vector<ColumnJob>& jobs = update.jobs;
  if (!update.defersTexts || update.deferred || jobs.empty() || jobs.front().runs.empty()) return;
  update.deferred.reset(new DeferredAdd{std::move(jobs.front())});
  jobs.erase(jobs.begin());
}

// Each worker takes the largest job that is left.
[[nodiscard]] bool FinishJobs(ParallelUpdate& update) {
  std::vector<ColumnJob>& jobs = update.jobs;
  std::ranges::stable_sort(jobs, std::greater(), [](const ColumnJob& job) { return job.entry->queuedBytes; });
  DeferLargestTexts(update);
  std::atomic<size_t> taken = 0;
  const auto finishSome = [&](int worker) {
    for (size_t next; !update.control.stopped && (next = taken++) < jobs.size();) {
      ColumnJob& job = jobs[next];
      if (!OpenJobIndex(update.batch.work, job) || !AddJobTerms(update, job, worker) || !SaveJobIndexAlone(update, job))
        return false;
      job.joined.clear();
      job.runs.clear();
    }
    return true;
  };
  if (!jobs.empty() && !RunWorkers(update, finishSome)) return false;
  jobs.clear();
  return true;
}

// Only so many indexes are open ahead as there are workers to finish them.
[[nodiscard]] bool AddJob(ParallelUpdate& update, ColumnWork& entry, std::optional<uint32_t> newMark) {
  if (entry.queue.empty() && !newMark) return true;
  ColumnJob& job = update.jobs.emplace_back(&entry, newMark);
  if (entry.queue.empty() || !IsTextType(entry.type)) return true;
  if (!OpenJobIndex(update.batch.work, job)) return false;
  const bool hasElements = job.index->postings && job.index->postings->frame.HasHoloindex();
  if (!hasElements && !ParseColumnTexts(update, job)) return false;
  return std::ranges::count_if(update.jobs, [](const ColumnJob& held) { return held.index != nullptr; }) <
             kFlowStages ||
         FinishJobs(update);
}

[[nodiscard]] bool UpdateColumns(ParallelUpdate& update, const MarkOfColumn& markOf) {
  IndexWork& work = update.batch.work;
  for (OwnedLexEnv& lexical : update.lexicals) {
    if (!ZKF_LexicalParseInit(&lexical, &work.database.wordParse)) return false;
  }
  StartProgress(update);
  for (ColumnWork& entry : work.columns) {
    if (update.batch.IsInterrupted() || !AddJob(update, entry, markOf(entry))) return false;
  }
  work.progress.RiseTo(kLastPercent);
  return FinishJobs(update);
}

bool HasWeights(const IndexWork& work, const ColumnWork& entry) {
  return !entry.queue.empty() &&
         (entry.column.columnId == work.database.weightColumn || IsWeightImageColumn(work, entry));
}

}  // namespace

[[nodiscard]] bool UpdateIndexesInParallel(StreamBatch& stream, bool toleratesFilterErrors,
                                           const MarkOfColumn& markOf) {
  IndexWork& work = stream.work;
  const ScopeExit endBatch([&] { DropQueues(work); });
  if (!ReturnIndexHandles(work)) return false;
  const bool hasWeights =
      std::ranges::any_of(work.columns, [&](const ColumnWork& entry) { return HasWeights(work, entry); });
  ParallelUpdate update = {stream.control,
                           {.work = work, .toleratesFilterErrors = toleratesFilterErrors, .rebuildsImages = hasWeights},
                           stream.defersTexts && !hasWeights};
  if (!Guarded(false, [&] { return UpdateColumns(update, markOf); })) {
    // The indexes that were finished keep their weights.
    ErrorLock lock;
    for (ColumnJob& job : update.jobs) {
      if (job.index) DiscardIndexChanges(*job.index);
    }
    update.jobs.clear();
    if (hasWeights) (void)RebuildColumnImages(work);
    return false;
  }
  if (hasWeights && !RebuildColumnImages(work)) return false;
  if (!update.deferred) {
    FinishStreamBatch(stream);
    return true;
  }
  update.deferred->recordCount = SetStreamBatchAside(stream);
  stream.deferred = std::move(update.deferred);
  return true;
}

[[nodiscard]] bool AddDeferredTerms(StreamBatch& stream) {
  if (!stream.deferred) return true;
  const std::unique_ptr<DeferredAdd, DeferredAddDeleter> add = std::move(stream.deferred);
  ColumnJob& job = add->job;
  const std::atomic<bool> neverStopped = false;
  if (Guarded(false, [&] { return AddTermRuns(*job.index, job.joined, neverStopped) && SaveJobIndex(job); })) {
    stream.work.progress.CountCommitted(add->recordCount);
    return true;
  }
  stream.lostCount += add->recordCount;
  return false;
}

}  // namespace qmv
