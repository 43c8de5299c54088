// Thread flows: pipelines of four stages, exactly one thread each, joined by short first-in-first-out queues. Items
// therefore pass every stage in the order in which stage 0 made them.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

typedef struct S_ThreadFlow* HZTFLOW;

enum { kFlowStages = 4 };
enum { kStageFailed = -1, kStageConsumed = 0, kStageHandOn = 1 };
enum { kFlowLastItem = -1 };

// Works on `item` as stage `*number`. kStageHandOn sends `*out` to the next stage; kStageFailed means that the item
// has been released already. It must not throw.
//
// Stage 0 gets the run's context as its item again and again, until it returns something else than kStageHandOn or
// sets `*number` to kFlowLastItem (that call's item still travels). After a failure stage 0 stops and the items past
// the failing stage finish; every other item waiting for stage s gets one call with the number -s, to release it.
typedef int (*Z_FlowStageProc)(void* item, void** out, int* number);
typedef void (*Z_FlowPollProc)(void* context);

// `capacity` is the number of workers that the host grants. The engine uses a flow that has at least kFlowStages.
Z_NODISCARD Z_API HZTFLOW Z_CreateThreadFlow(int32_t capacity);
// No run may be going on. Null is harmless.
Z_API void Z_CloseThreadFlow(HZTFLOW flow);
// The capacity; 0 for null.
Z_NODISCARD Z_API int32_t Z_CheckThreadFlow(HZTFLOW flow);

// Starts a run and returns at once; a flow that serves another thread's run is waited for. The workers begin with no
// last error. `poll` may be null.
Z_NODISCARD Z_API int Z_StartThreadFlow(HZTFLOW flow, Z_FlowStageProc stage, void* context, Z_FlowPollProc poll);
// Waits for the end of the run, calling `poll` at once and then about every 100 ms; stopping is left to stage 0.
// `*failed` tells whether a stage failed, and the last error of the first that did is copied to the calling thread.
Z_NODISCARD Z_API int Z_PauseThreadFlow(HZTFLOW flow, int* failed);

Z_END_DECLS
