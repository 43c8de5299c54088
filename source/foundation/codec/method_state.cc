/*
 * Keeps one reference-counted MethodState for each thread and method in the support library's
 * thread-local instances, with an address in kThreadKeys as the key. The first Init on a thread
 * makes the instance, later ones add a reference and replace the widths, and the Release that
 * brings the count to zero frees it.
 */
#include "codec/method_state.h"

#include <zunkit/thread.h>

namespace qmv {
namespace {

struct ThreadState {
  uint32_t references = 0;
  MethodState state;
};

// Only the addresses matter.
constexpr char kThreadKeys[kMethodQLZ + 1] = {};

[[nodiscard]] ThreadState* FindInstance(MethodCode method) {
  return static_cast<ThreadState*>(Z_GetTLSInstPtr(&kThreadKeys[method]));
}

void DeleteInstance(void* instance) { DeleteObject(static_cast<ThreadState*>(instance)); }

[[nodiscard]] ThreadState* MakeInstance(MethodCode method) {
  ThreadState* instance = NewObject<ThreadState>();
  // Once registered, the instance is left to DeleteInstance; if registration fails, it is still
  // owned here and must be deleted.
  if (!instance || Z_SetTLSInst(&kThreadKeys[method], instance, DeleteInstance)) return instance;
  DeleteObject(instance);
  return nullptr;
}

}  // namespace

[[nodiscard]] bool InitThreadState(MethodCode method, MethodWidths widths) {
  ThreadState* instance = FindInstance(method);
  if (!instance) instance = MakeInstance(method);
  if (!instance) return false;
  instance->state.widths = widths;
  ++instance->references;
  return true;
}

void ReleaseThreadState(MethodCode method) {
  ThreadState* instance = FindInstance(method);
  // A thread without an instance is left alone, so a Release with nothing to drop does no harm.
  if (instance && --instance->references == 0) Z_FreeTLSInst(&kThreadKeys[method]);
}

[[nodiscard]] MethodState* FindThreadState(MethodCode method) {
  ThreadState* instance = FindInstance(method);
  return instance ? &instance->state : nullptr;
}

}  // namespace qmv
