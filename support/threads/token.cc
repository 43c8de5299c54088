// Tokens. Holds are rare beside the work done under them, so one mutex and one short list serve them all, and a token
// needs no record of its own.

#include <zunkit/token.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "kit/failure.h"
#include "threads/acting_thread.h"

namespace qmv {
namespace {

enum class Mode { kShared, kExclusive, kSole };  // kSole is Z_HoldToken's.

// A hold, or the wish for one.
struct Claim {
  uint32_t tokenClass;
  uint32_t id;
  Mode mode;
  uint64_t thread;
  bool granted;

  bool operator==(const Claim&) const = default;
};

struct ClaimTable {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Claim> claims;  // In the order in which they were made.
};

// Never destroyed: threads may hold tokens while the process ends.
ClaimTable& Table() {
  static union Storage {
    Storage() : table() {}
    ~Storage() {}
    ClaimTable table;
  } storage;
  return storage.table;
}

std::atomic<uint64_t> lastThreadID;
thread_local uint64_t actingThread;

Mode ModeOf(int mode) { return mode == kTokenShared ? Mode::kShared : Mode::kExclusive; }

[[nodiscard]] bool Conflict(const Claim& one, const Claim& other) {
  if (one.thread == other.thread || one.tokenClass != other.tokenClass || one.id != other.id) return false;
  if (one.mode == Mode::kSole || other.mode == Mode::kSole) return one.mode == other.mode;
  return one.mode == Mode::kExclusive || other.mode == Mode::kExclusive;
}

// First come, first served, so that readers cannot starve a commit. But a thread that holds any token passes those
// who wait: they may be waiting, directly or not, for that very thread.
[[nodiscard]] bool MayGrant(const std::vector<Claim>& claims, const Claim& wish) {
  bool holdsAny = false, behindWaiter = false, isEarlier = true;
  for (const Claim& claim : claims) {
    if (claim == wish) isEarlier = false;
    if (claim.granted && Conflict(claim, wish)) return false;
    holdsAny |= claim.granted && claim.thread == wish.thread;
    behindWaiter |= isEarlier && Conflict(claim, wish);
  }
  return holdsAny || !behindWaiter;
}

[[nodiscard]] bool Hold(uint64_t thread, uint32_t tokenClass, uint32_t id, Mode mode) {
  return Guarded(false, [&] {
    ClaimTable& table = Table();
    const Claim wish = {tokenClass, id, mode, thread, false};
    std::unique_lock lock(table.mutex);
    table.claims.push_back(wish);
    table.changed.wait(lock, [&] { return MayGrant(table.claims, wish); });
    std::ranges::find(table.claims, wish)->granted = true;
    return true;
  });
}

void Release(uint64_t thread, uint32_t tokenClass, uint32_t id, Mode mode) {
  ClaimTable& table = Table();
  std::lock_guard lock(table.mutex);
  const auto hold = std::ranges::find(table.claims, Claim{tokenClass, id, mode, thread, true});
  if (hold == table.claims.end()) return;
  table.claims.erase(hold);
  table.changed.notify_all();
}

}  // namespace

void ActAsThread(uint64_t thread) { actingThread = thread; }

}  // namespace qmv

using namespace qmv;

uint64_t Z_GetCurrentThreadID(void) {
  if (actingThread == 0) actingThread = ++lastThreadID;
  return actingThread;
}

// A token exists only in its claims, so there is nothing to make or to end.
Z_NODISCARD int Z_OpenToken(uint32_t, uint32_t) { return 1; }
void Z_CloseToken(uint32_t, uint32_t) {}

Z_NODISCARD int Z_HoldToken(uint32_t tokenClass, uint32_t id) {
  return Hold(Z_GetCurrentThreadID(), tokenClass, id, Mode::kSole);
}

void Z_ReleaseToken(uint32_t tokenClass, uint32_t id) { Z_ReleaseTokenEx(Z_GetCurrentThreadID(), tokenClass, id); }

void Z_ReleaseTokenEx(uint64_t thread, uint32_t tokenClass, uint32_t id) {
  Release(thread, tokenClass, id, Mode::kSole);
}

Z_NODISCARD int Z_HoldMultipleTokens(uint32_t tokenClass, uint32_t id, int mode) {
  return Z_HoldMultipleTokensEx(Z_GetCurrentThreadID(), tokenClass, id, mode);
}

void Z_ReleaseMultipleTokens(uint32_t tokenClass, uint32_t id, int mode) {
  Z_ReleaseMultipleTokensEx(Z_GetCurrentThreadID(), tokenClass, id, mode);
}

Z_NODISCARD int Z_HoldMultipleTokensEx(uint64_t thread, uint32_t tokenClass, uint32_t id, int mode) {
  return Hold(thread, tokenClass, id, ModeOf(mode));
}

void Z_ReleaseMultipleTokensEx(uint64_t thread, uint32_t tokenClass, uint32_t id, int mode) {
  Release(thread, tokenClass, id, ModeOf(mode));
}
