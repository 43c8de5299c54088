// Failures on demand, for tests.

#include <unistd.h>

#include "system/fault_seam.h"

namespace qmv {

// Counts down the operations of the armed kinds and makes the chosen one fail, pause or end the
// process. A second fault can wait in nextFault and is armed when the first strikes. The state is
// shared by all threads.
std::atomic<uint32_t> armedFaultKinds;
std::atomic<int64_t> fixedClock;
std::atomic<int64_t> fixedFreeSpace = -1;

namespace {

std::atomic<int64_t> operationsLeft;  // The operation that brings this to 0 is struck.
std::atomic<int> faultAction;
std::atomic<void (*)(void*)> pauseCall;
std::atomic<void*> pauseContext;

struct NextFault {
  std::atomic<uint32_t> kinds;  // 0 for none.
  std::atomic<uint64_t> nth;
  std::atomic<int> action;
} nextFault;

}  // namespace
}  // namespace qmv

using namespace qmv;

void Z_ArmFault(uint32_t kinds, uint64_t nth, int action) {
  nextFault.kinds = 0;
  operationsLeft = static_cast<int64_t>(nth);
  faultAction = action;
  // The kinds come last: they switch the fault on, and by then its count and action are in place.
  armedFaultKinds = kinds;
}

void Z_ArmFaultAfter(uint32_t kinds, uint64_t nth, int action) {
  nextFault.nth = nth;
  nextFault.action = action;
  nextFault.kinds = kinds;
}

int Z_DisarmFault(void) {
  nextFault.kinds = 0;
  // True only if a fault was armed and its count had run out.
  return armedFaultKinds.exchange(0) != 0 && operationsLeft <= 0;
}

Z_NODISCARD int Z_FaultStrikes(uint32_t kind) {
  if (!(armedFaultKinds & kind)) return 0;
  // With nth = 3 the count goes 2, 1, 0 and the third operation is struck; the fourth gets -1 and
  // fails only under kFaultFromThenOn.
  const int64_t left = --operationsLeft;
  if (left == 0 && faultAction == kFaultExit) _exit(kFaultExitStatus);
  if (left == 0 && faultAction == kFaultPause) {
    if (void (*const pause)(void*) = pauseCall.load()) pause(pauseContext.load());
    if (nextFault.kinds != 0) Z_ArmFault(nextFault.kinds, nextFault.nth, nextFault.action);
    return 0;
  }
  if (left == 0 && nextFault.kinds != 0) Z_ArmFault(nextFault.kinds, nextFault.nth, nextFault.action);
  return left == 0 || (left < 0 && faultAction == kFaultFromThenOn);
}

void Z_SetFaultPause(void (*pause)(void* context), void* context) {
  // Stored before the call, so that a thread which finds the new call finds its context too.
  pauseContext = context;
  pauseCall = pause;
}

void Z_SetClock(int64_t time) { fixedClock = time; }

void Z_SetFreeSpace(int64_t bytes) { fixedFreeSpace = bytes; }
