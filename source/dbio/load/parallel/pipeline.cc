/*
 * Drives the host's thread flow through one callback and gathers failures into the shared control.
 * RunStages starts the flow, lets the calling thread do its own work, then waits and polls.
 * RunSideBySide reuses that path with a pipeline whose items are merely stage numbers.
 */
#include "load/parallel/pipeline.h"

#include "foundation/host.h"

namespace qmv {
namespace {

struct StageRun {
  FlowControl& control;
  const StageCall& call;
  const ProgressPoll& poll;
};

// The flow tells only stage 0 which run it serves, so the items carry that along.
struct Envelope {
  const StageRun& run;
  void* item;
};

// `given` is the run itself at stage 0 and an envelope at the others. Only `release` passes the
// envelope on to the flow; on the other returns it is freed here.
int CallStage(void* given, void** out, int* number) {
  const int stage = *number;
  std::unique_ptr<Envelope> envelope(stage == 0 ? new (std::nothrow) Envelope{*static_cast<StageRun*>(given), nullptr}
                                                : static_cast<Envelope*>(given));
  if (!envelope) {
    Fail(kErrOutOfMemory);
    static_cast<StageRun*>(given)->control.Stop();
    return kStageFailed;
  }
  envelope->item = envelope->run.call(stage, envelope->item);
  if (!envelope->item) return kStageConsumed;
  *out = envelope.release();
  return kStageHandOn;
}

void PollHost(void* context) {
  const auto& run = *static_cast<const StageRun*>(context);
  if (run.control.stopped) return;
  if (Interrupted(kInterruptRecordWork)) return run.control.Stop();
  if (run.poll) run.poll();
}

}  // namespace

[[nodiscard]] bool RunStages(FlowControl& control, const StageCall& call, const ProgressPoll& poll,
                             const MeanwhileWork& meanwhile) {
  StageRun run = {control, call, poll};
  int failed = 0;
  if (!Z_StartThreadFlow(control.flow, CallStage, &run, PollHost)) {
    control.Stop();
  } else {
    if (meanwhile) meanwhile();
    // The flow works with `run`, which lives on this stack, so the wait has to come before the
    // return.
    if (!Z_PauseThreadFlow(control.flow, &failed)) control.Stop();
  }
  if (control.stopped) Z_RestoreError(&control.firstError);
  return !control.stopped;
}

// Stage 0 sends each later stage its number, the farthest first, and then does its own share.
[[nodiscard]] bool RunSideBySide(FlowControl& control, const std::function<bool(int number)>& work,
                                 const ProgressPoll& poll, const MeanwhileWork& meanwhile) {
  // With four stages, `make` sends 3, 2 and 1, then works as 0 and leaves its item null, which
  // ends the input. Were 1 sent first, stage 1 would hold back 2 and 3 until its own work was
  // done.
  int next = kFlowStages;
  Pipeline<int> pipeline;
  pipeline.make = [&](std::unique_ptr<int>& number) {
    if (--next == 0) return work(0);
    number = std::make_unique<int>(next);
    return true;
  };
  for (int stage = 1; stage < kFlowStages; ++stage) {
    pipeline.steps[stage - 1] = [&work, stage](int number) { return number != stage || work(number); };
  }
  return RunPipeline(control, pipeline, poll, meanwhile);
}

}  // namespace qmv
