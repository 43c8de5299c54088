// Thread flows. The workers are started with the first run and sleep between runs, so what they keep per thread
// (the compression methods' tables) outlives a run.

#include <zunkit/thread_flow.h>
#include <zunkit/token.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "kit/failure.h"
#include "threads/acting_thread.h"
#include "threads/stage_queue.h"

using namespace qmv;

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(100);
constexpr int kNoStage = -1;

struct Run {
  Z_FlowStageProc stage;
  void* context;
  Z_FlowPollProc poll;
  uint64_t owner;  // The thread that started it; 0 while the flow is idle.
};

}  // namespace

struct S_ThreadFlow {
  int32_t capacity = 0;
  std::thread workers[kFlowStages];
  StageQueue queues[kFlowStages - 1];       // Queue s leads from stage s to the next.
  std::atomic<int> failedStage = kNoStage;  // The last of the stages that have failed in this run.

  std::mutex mutex;  // Guards the rest.
  std::condition_variable changed;
  Run run = {};
  bool working[kFlowStages] = {};
  bool closing = false;
  S_ErrorState firstError = {};
};

namespace {

void NoteFailure(S_ThreadFlow& flow, int stage) {
  std::lock_guard lock(flow.mutex);
  if (flow.failedStage == kNoStage) Z_SaveError(&flow.firstError);
  flow.failedStage = std::max<int>(flow.failedStage, stage);
}

// Returns whether the stage handed an item on and may have more.
[[nodiscard]] bool CallStage(S_ThreadFlow& flow, const Run& run, int stage, void* item) {
  void* out = nullptr;
  int number = stage;
  const int result = run.stage(item, &out, &number);
  if (result < 0) NoteFailure(flow, stage);
  if (result > 0 && stage + 1 < kFlowStages) flow.queues[stage].Put(out);
  return result > 0 && number != kFlowLastItem;
}

void ReleaseItem(const Run& run, int stage, void* item) {
  void* out = nullptr;
  int number = -stage;
  run.stage(item, &out, &number);
}

void RunStage(S_ThreadFlow& flow, const Run& run, int stage) {
  ActAsThread(run.owner);
  Z_ClearError();
  if (stage == 0) {
    while (flow.failedStage == kNoStage && CallStage(flow, run, stage, run.context)) continue;
  } else {
    for (void* item; flow.queues[stage - 1].Take(item);) {
      if (stage <= flow.failedStage) {
        ReleaseItem(run, stage, item);
      } else {
        (void)CallStage(flow, run, stage, item);  // A failed stage is noted in the flow.
      }
    }
  }
  if (stage + 1 < kFlowStages) flow.queues[stage].Close();
}

void ServeRuns(S_ThreadFlow& flow, int stage) {
  std::unique_lock lock(flow.mutex);
  for (;;) {
    flow.changed.wait(lock, [&] { return flow.working[stage] || flow.closing; });
    if (!flow.working[stage]) return;
    const Run run = flow.run;
    lock.unlock();
    RunStage(flow, run, stage);
    lock.lock();
    flow.working[stage] = false;
    flow.changed.notify_all();
  }
}

[[nodiscard]] bool StartWorkers(S_ThreadFlow& flow) {
  try {
    for (int stage = 0; stage < kFlowStages; ++stage) {
      if (!flow.workers[stage].joinable()) flow.workers[stage] = std::thread(ServeRuns, std::ref(flow), stage);
    }
    return true;
  } catch (const std::system_error& error) {
    Z_CaptureError(kErrThreadNotStarted, error.what());
    return false;
  }
}

[[nodiscard]] bool RunHasEnded(const S_ThreadFlow& flow) { return std::ranges::count(flow.working, true) == 0; }

}  // namespace

Z_NODISCARD HZTFLOW Z_CreateThreadFlow(int32_t capacity) {
  return Guarded(nullptr, [&] { return new S_ThreadFlow{.capacity = capacity}; });
}

void Z_CloseThreadFlow(HZTFLOW flow) {
  if (!flow) return;
  {
    std::lock_guard lock(flow->mutex);
    flow->closing = true;
    flow->changed.notify_all();
  }
  for (std::thread& worker : flow->workers) {
    if (worker.joinable()) worker.join();
  }
  delete flow;
}

Z_NODISCARD int32_t Z_CheckThreadFlow(HZTFLOW flow) { return flow ? flow->capacity : 0; }

Z_NODISCARD int Z_StartThreadFlow(HZTFLOW flow, Z_FlowStageProc stage, void* context, Z_FlowPollProc poll) {
  const uint64_t self = Z_GetCurrentThreadID();
  std::unique_lock lock(flow->mutex);
  if (flow->run.owner == self) return Fail(kErrThreadNotStarted);  // Waiting for its own run would never end.
  flow->changed.wait(lock, [&] { return flow->run.owner == 0; });
  if (!Guarded(false, [&] { return StartWorkers(*flow); })) return 0;
  flow->run = {stage, context, poll, self};
  flow->failedStage = kNoStage;
  std::ranges::fill(flow->working, true);
  flow->changed.notify_all();
  return 1;
}

Z_NODISCARD int Z_PauseThreadFlow(HZTFLOW flow, int* failed) {
  std::unique_lock lock(flow->mutex);
  const Run run = flow->run;
  *failed = 0;
  if (run.owner != Z_GetCurrentThreadID()) return Fail(kErrThreadNotStarted);
  do {
    lock.unlock();
    if (run.poll) run.poll(run.context);
    lock.lock();
  } while (!flow->changed.wait_for(lock, kPollPeriod, [&] { return RunHasEnded(*flow); }));
  *failed = flow->failedStage != kNoStage;
  if (*failed) Z_RestoreError(&flow->firstError);
  flow->run = {};
  flow->changed.notify_all();
  return 1;
}
