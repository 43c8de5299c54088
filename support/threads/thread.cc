// Mutexes and thread-local instances.

#include <zunkit/thread.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/failure.h"

// Recursive, so the thread that holds it may lock it again, and must unlock it as many times.
struct S_CritMutex {
  std::recursive_mutex mutex;
};

namespace {

// An instance without a way to end it is only forgotten.
struct Ender {
  void (*destroy)(void*);
  void operator()(void* instance) const {
    if (destroy) destroy(instance);
  }
};

struct Instance {
  const void* key;
  std::unique_ptr<void, Ender> object;
};

// Each thread has its own list, and whatever is still in it is ended when the thread exits.
thread_local std::vector<Instance> instances;

}  // namespace

Z_NODISCARD int Z_MultithreadEnable(void) { return 1; }

Z_NODISCARD HZMUTEX Z_CreateCritMutex(void) {
  return qmv::Guarded(nullptr, [] { return new S_CritMutex; });
}

void Z_HoldCritMutex(HZMUTEX mutex) { mutex->mutex.lock(); }

void Z_ReleaseCritMutex(HZMUTEX mutex) { mutex->mutex.unlock(); }

void Z_CloseCritMutex(HZMUTEX mutex) { delete mutex; }

// Any earlier instance under the key is ended first, even if storing the new one then fails. Keys
// are compared by address, not by content.
Z_NODISCARD int Z_SetTLSInst(const void* key, void* instance, void (*destroy)(void*)) {
  Z_FreeTLSInst(key);
  return qmv::Guarded(false, [&] {
    instances.reserve(instances.size() + 1);  // So that nothing can fail once the instance is owned here.
    instances.push_back({key, {instance, Ender{destroy}}});
    return true;
  });
}

Z_NODISCARD void* Z_GetTLSInstPtr(const void* key) {
  const auto found = std::ranges::find(instances, key, &Instance::key);
  return found == instances.end() ? nullptr : found->object.get();
}

// `destroy` runs while the list is being changed, so it must not set or free instances itself.
void Z_FreeTLSInst(const void* key) {
  std::erase_if(instances, [&](const Instance& instance) { return instance.key == key; });
}
