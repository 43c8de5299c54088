// State of the support library that a fork() must find whole.
#pragma once

#include <pthread.h>

#include <new>

namespace qmv {

// Makes a process-wide state once, which is never destroyed, since threads may use it while the process ends. fork()
// runs `prepare` before it, and `parent` or `child` after it in each process: the handlers take the state's locks
// across the fork and mend in the child what it shares with its parent. Their only failure is a lack of room.
template <typename State>
[[nodiscard]] State* MakeForkAware(void (*prepare)(), void (*parent)(), void (*child)()) {
  auto* made = new State;
  if (pthread_atfork(prepare, parent, child) != 0) throw std::bad_alloc();
  return made;
}

}  // namespace qmv
