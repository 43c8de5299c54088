// Running work on a thread flow: as a pipeline of four stages, or as four workers side by side.
#pragma once

#include <zunkit/thread_flow.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "kit/failure.h"

namespace qmv {

// The first failure on any thread stops all, for good, and is the one that the caller hears of.
struct FlowControl {
  HZTFLOW flow = nullptr;
  std::atomic<bool> stopped = false;
  S_ErrorState firstError = {};

  // With the thread's last error.
  void Stop() {
    if (!stopped.exchange(true)) Z_SaveError(&firstError);
  }
};

// Called now and then on the thread that waits for a run, after the host's interrupt hook.
using ProgressPoll = std::function<void()>;

// One call of a stage. Stage 0 gets no item; the result is the item to hand on, if any. A negative stage only releases
// its item.
using StageCall = std::function<void*(int stage, void* item)>;

// Work that the calling thread does while the workers run, before it waits for them and polls.
using MeanwhileWork = std::function<void()>;

// Returns when stage 0 has no more and the other stages are idle; false when the control has been stopped.
[[nodiscard]] bool RunStages(FlowControl& control, const StageCall& call, const ProgressPoll& poll,
                             const MeanwhileWork& meanwhile = {});

// Each item passes the steps in turn, and each step sees the items in the order of their making.
template <typename Item>
struct Pipeline {
  std::function<bool(std::unique_ptr<Item>& item)> make;          // Leaves it null at the end.
  std::array<std::function<bool(Item&)>, kFlowStages - 1> steps;  // Any may be empty.
};

// Items are destroyed by the last stage, or where a stop finds them.
template <typename Item>
[[nodiscard]] bool RunPipeline(FlowControl& control, const Pipeline<Item>& pipeline, const ProgressPoll& poll,
                               const MeanwhileWork& meanwhile = {}) {
  const auto call = [&](int stage, void* given) -> void* {
    std::unique_ptr<Item> item(static_cast<Item*>(given));
    if (stage < 0 || control.stopped) return nullptr;
    const bool succeeded = Guarded(false, [&] {
      return stage == 0 ? pipeline.make(item) : !pipeline.steps[stage - 1] || pipeline.steps[stage - 1](*item);
    });
    if (!succeeded) control.Stop();
    return succeeded && stage + 1 < kFlowStages ? item.release() : nullptr;
  };
  return RunStages(control, call, poll, meanwhile);
}

// Calls `work(number)` on each of the flow's workers.
[[nodiscard]] bool RunSideBySide(FlowControl& control, const std::function<bool(int number)>& work,
                                 const ProgressPoll& poll, const MeanwhileWork& meanwhile = {});

}  // namespace qmv
