// The read cache: a table of files by identity, and the pages in shards, each with its own lock. A page is copied out
// under its shard's lock, so that it cannot be evicted meanwhile, or held: its bytes never change once it is kept, and
// a page that is evicted while readers hold it is freed by the last of them.

#include "files/read_cache.h"

#include <linux/fs.h>
#include <sanitizer/asan_interface.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <zunkit/file.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/posix.h"
#include "kit/bytes.h"
#include "kit/failure.h"
#include "kit/fork_aware.h"
#include "system/fault_seam.h"

namespace qmv {
namespace {

constexpr size_t kShardBits = 6;
constexpr size_t kShardCount = size_t{1} << kShardBits;
constexpr uint64_t kDefaultLimit = uint64_t{64} << 20;
constexpr size_t kMostPagesARead = 32;                // Missing pages read with one call.
constexpr size_t kMostSparePages = kMostPagesARead;   // Pages let go of that wait for the next reads.
constexpr uint64_t kSpareShareOfLimit = 32;           // Spare pages take no more than this part of the limit.
constexpr size_t kMostIdleFiles = 256;                // Files without a handle that keep their place in the table.
constexpr uint64_t kMostPagesDroppedOneByOne = 1024;  // A write beyond them drops the whole file.
// Of the processors that the library is built for; elsewhere a hint for the wrong lines costs only the hint.
// Bytes of a page to each byte of its note, where its readers keep what they note of them (see Z_GetPageNote).
constexpr size_t kNoteScale = kCachePageSize / Z_PAGE_NOTE_SIZE;
static_assert(kCachePageSize % Z_PAGE_NOTE_SIZE == 0);

// What a file was like when its pages were read, or after this process last changed it. A stamp whose times are not
// known matches none, so that a change of another process can never hide behind it.
struct FileStamp {
  uint64_t size = 0;
  timespec modified{};
  timespec changed{};
  bool timesKnown = false;
  // Tells an inode from the one that had its number before, where the file system keeps one: a file deleted and made
  // anew within one tick of the clock, of the same size and first page, may have all the rest in common.
  uint32_t generation = 0;
  bool generationKnown = false;
  size_t headLength = 0;
  std::array<uint8_t, kCachePageSize> head{};
};

bool SameTime(const timespec& one, const timespec& other) {
  return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

bool SameStamp(const FileStamp& kept, const FileStamp& now) {
  const bool sameTimes =
      kept.timesKnown && now.timesKnown && SameTime(kept.modified, now.modified) && SameTime(kept.changed, now.changed);
  const bool sameInode = !kept.generationKnown || !now.generationKnown || kept.generation == now.generation;
  return kept.size == now.size && sameTimes && sameInode && kept.headLength == now.headLength &&
         std::equal(kept.head.begin(), kept.head.begin() + kept.headLength, now.head.begin());
}

// After a change by this process: the times that it gave the file, so that a later change by another, which gives it
// others, still shows.
void TakeTimesOfOwnChange(int descriptor, FileStamp& stamp) {
  struct stat status;
  stamp.timesKnown = fstat(descriptor, &status) == 0;
  if (!stamp.timesKnown) return;
  stamp.modified = status.st_mtim;
  stamp.changed = status.st_ctim;
}

struct PageKey {
  uint64_t fileID;
  uint64_t number;  // The page's offset over kCachePageSize.

  bool operator==(const PageKey&) const = default;
};

struct PageKeyHash {
  size_t operator()(const PageKey& key) const {
    constexpr uint64_t kGolden = 0x9E3779B97F4A7C15;
    const uint64_t mixed = (key.fileID * kGolden) ^ (key.number + kGolden + (key.number << 6));
    return static_cast<size_t>(mixed ^ (mixed >> 29));
  }
};

struct IdentityHash {
  size_t operator()(const FileIdentity& identity) const { return PageKeyHash{}({identity.device, identity.inode}); }
};

}  // namespace
}  // namespace qmv

// What the table and each view hold. Behind the file's bytes lie zeros, from where the file ended to the guard's end,
// and in the same line all that a hit reads or changes but the bytes: a hit touches its slot, this line and the lines
// it reads. The fields but `holds` and `note` are set before the page enters its shard's table, under the shard's lock,
// and change only under that lock while the page is there: a probe that reads the key under the lock reads that of
// the page the slot holds, which the table's hold keeps from being freed and its memory from serving another page.
struct alignas(64) S_CachePage {
  uint8_t bytes[qmv::kCachePageSize];
  uint8_t guard[qmv::kCachePageGuard] = {};
  qmv::PageKey key{};
  uint64_t epoch = 0;                   // Of its file when the read began.
  std::atomic<uint32_t> holds{1};       // The table's, while it is in it, and each view's.
  uint32_t valid = 0;                   // Fewer than a page only where the file ended.
  std::atomic<uint8_t*> note{nullptr};  // Z_PAGE_NOTE_SIZE bytes, counted in the cache's bytes while they live.
  uint32_t countedIn = 0;               // The cache's generation when it was kept: another's count has lost it.
  bool used = false;                    // Since the clock's hand last passed it.
};
static_assert(sizeof(S_CachePage) == qmv::kCachePageSize + 64, "the page's state shares the guard's line");

namespace qmv {
namespace {

using Page = S_CachePage;

// Defined below, with the cache.
void Free(Page* page);

void Release(Page* page) {
  if (page->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) Free(page);
}

// A page in its shard's table: its address, and in the bits below it that the page's alignment leaves free the top
// bits of its key's hash, a tag by which a probe passes over the pages of other files without reaching their lines.
// The pages of one file share the tag, since a page's number moves only the hash's low bits; but those bits give
// each run of a file's pages shards and homes of their own, so that a probe seldom meets another page of its file.
// Eight slots a line keep the tables small enough to stay near the processor beside the pages that they find, so that a
// view waits for the line of its slot seldom, and then for the bytes. The page's own key tells whether it is the one
// sought. (The word still points into its page, so a checker of leaks finds the page held.)
struct Slot {
  static constexpr uint64_t kTagMask = alignof(Page) - 1;

  uint64_t word = 0;  // Zero for an empty slot.

  // NOLINTNEXTLINE(performance-no-int-to-ptr): the word holds the address of a page that the table holds.
  Page* page() const { return reinterpret_cast<Page*>(word & ~kTagMask); }
  uint64_t tag() const { return word & kTagMask; }
};
static_assert(sizeof(Slot) == 8 && alignof(Page) >= 64);

constexpr unsigned kTagShift = 58;  // The tag's bits lie above those that choose the shard and the place in it.
static_assert((UINT64_MAX >> kTagShift) <= Slot::kTagMask, "every tag fits below the address");

uint64_t TagOf(uint64_t hash) { return hash >> kTagShift; }

Slot SlotOf(const Page* page, uint64_t hash) { return {.word = reinterpret_cast<uintptr_t>(page) | TagOf(hash)}; }

// A page's share of its shard's table, counted while it is there, and the page itself, counted until it is freed:
// a page that is evicted under its holders still takes its room.
constexpr uint64_t kSlotCost = 2 * sizeof(Slot);
constexpr uint64_t kPageCost = sizeof(Page) + kSlotCost;
constexpr size_t kFirstTableSize = 64;  // A power of two, as every later size.

// The pages of a shard are found in a table of open addressing, kept at most half full, and evicted by a clock: the
// hand passes over the table, sparing once each page that has been used since it last passed.
struct alignas(64) Shard {
  std::mutex lock;
  std::vector<Slot> table;
  size_t count = 0;
  size_t hand = 0;
  // Up, under the lock, while the table is being changed: a child of fork() tells by it whether a table whose lock
  // another thread held at the fork is whole, as it is when that thread was only reading.
  std::atomic<bool> changing{false};
};

// Orders the stores before it before every store after it, for any observer. The thread sanitizer models no fence (and
// one compiler refuses them under it); no thread relies on this one, which serves a child of fork() alone.
void FenceStores() {
#if !defined(__SANITIZE_THREAD__)
  std::atomic_thread_fence(std::memory_order_release);
#endif
}

// Marks the shard's table as changing for the guard's life; taken under the shard's lock, never two at once.
//
// A child of fork() sees the parent's memory as an observer that took no part in it: what it may conclude from the mark
// rests on how the changing thread orders its stores for any observer. The fence behind the raised mark orders it
// before every later store, so a memory that holds any change of the table holds the raised mark too (an atomic
// exchange would not do: its acquiring half orders later accesses after its load, not after its store). Lowering the
// mark releases, so a memory that holds it lowered holds every change before it.
struct TableChange {
  explicit TableChange(Shard& changed) : shard(changed) {
    shard.changing.store(true, std::memory_order_relaxed);
    FenceStores();
  }
  ~TableChange() { shard.changing.store(false, std::memory_order_release); }
  TableChange(const TableChange&) = delete;
  TableChange& operator=(const TableChange&) = delete;

  Shard& shard;
};

// A page's key with its hash, which chooses its shard and its place there.
struct PageName {
  explicit PageName(const PageKey& named) : key(named), hash(PageKeyHash{}(named)) {}

  PageKey key;
  uint64_t hash;
};

size_t HomeOf(const Shard& shard, uint64_t hash) {
  return (hash >> kShardBits) & (shard.table.size() - 1);  // The low bits chose the shard.
}

size_t HomeOf(const Shard& shard, const Slot& slot) { return HomeOf(shard, PageKeyHash{}(slot.page()->key)); }

// Asks for the `ahead` bytes from `within` of a page whose tag matches before its key is read, on a line of its own.
[[nodiscard]] Slot* FindSlot(Shard& shard, const PageName& name, size_t within = 0, size_t ahead = 0) {
  if (shard.table.empty()) return nullptr;
  const size_t mask = shard.table.size() - 1;
  for (size_t at = HomeOf(shard, name.hash);; at = (at + 1) & mask) {
    Slot& slot = shard.table[at];
    if (slot.word == 0) return nullptr;
    if (slot.tag() != TagOf(name.hash)) continue;
    Page* page = slot.page();
    if (ahead != 0) PrefetchLines(page->bytes + within, ahead);
    if (page->key == name.key) return &slot;
  }
}

Slot& PutInTable(Shard& shard, const Slot& filled) {
  const size_t mask = shard.table.size() - 1;
  size_t at = HomeOf(shard, filled);
  while (shard.table[at].word) at = (at + 1) & mask;
  return shard.table[at] = filled;
}

// Room for one page more; may throw, and then changes nothing.
void MakeRoom(Shard& shard) {
  if (2 * (shard.count + 1) <= shard.table.size()) return;
  std::vector<Slot> old(std::max(kFirstTableSize, 2 * shard.table.size()));
  const TableChange change(shard);
  std::swap(old, shard.table);
  for (const Slot& slot : old) {
    if (slot.word) PutInTable(shard, slot);
  }
}

// Empties the slot, and moves up those behind it that would not be found past a gap.
void EmptySlot(Shard& shard, Slot* emptied) {
  const TableChange change(shard);
  const size_t mask = shard.table.size() - 1;
  size_t hole = static_cast<size_t>(emptied - shard.table.data());
  shard.table[hole].word = 0;
  for (size_t at = (hole + 1) & mask; shard.table[at].word; at = (at + 1) & mask) {
    const size_t home = HomeOf(shard, shard.table[at]);
    const bool movesUp = hole <= at ? (home <= hole || home > at) : (home <= hole && home > at);
    if (!movesUp) continue;
    shard.table[hole] = shard.table[at];
    shard.table[at].word = 0;
    hole = at;
  }
  --shard.count;
}

// Room for spares: a small share of the limit, and none under a limit of a few pages.
constexpr size_t SpareRoomUnder(uint64_t limit) {
  return static_cast<size_t>(std::min<uint64_t>(kMostSparePages, limit / kSpareShareOfLimit / sizeof(Page)));
}

// Pages that their last holder let go of, which the next reads fill and keep in place of new ones. An aligned page
// from the allocator costs it a split and a merge of free blocks each way, which where the pages overflow the limit
// comes with nearly every read; a spare costs a lock. Spares count in the cache's bytes, and eviction leaves them their
// room below the limit, so that the page that a read's eviction lets go of is the one that the next read takes. Spares
// beyond the room are freed as it shrinks, and all of them once the cache holds no page. A spare is a page made anew
// over the old one, whose end needs nothing done. While it waits, its memory is out of bounds to the address sanitizer,
// as a freed page's would be, so that a view read after its hold was let go is still found.
struct SparePages {
  std::mutex lock;
  std::array<Page*, kMostSparePages> pages{};
  size_t count = 0;
  std::atomic<size_t> room{SpareRoomUnder(kDefaultLimit)};  // Changes under the lock; eviction reads it without.
  std::atomic<uint64_t> bytes{0};
};
static_assert(std::is_trivially_destructible_v<Page>);

// Whether the page, which no one holds, waits as a spare: not when their room is full, nor once `pageBytes` has fallen
// to none. The last page to go frees the spares under their lock, after its count has fallen; a page let go of beside
// it reads the count under the same lock, so that it cannot be kept after them and outlive every page.
[[nodiscard]] bool KeptAsSpare(SparePages& spares, Page* page, const std::atomic<uint64_t>& pageBytes) {
  const std::lock_guard lock(spares.lock);
  if (spares.count >= spares.room.load(std::memory_order_relaxed)) return false;
  if (pageBytes.load(std::memory_order_relaxed) == 0) return false;
  spares.pages[spares.count++] = page;
  spares.bytes.fetch_add(sizeof(Page), std::memory_order_relaxed);
  ASAN_POISON_MEMORY_REGION(page, sizeof(Page));
  return true;
}

// As many spares as `out` has room for, made new in it; how many.
size_t TakeSpares(SparePages& spares, std::span<std::unique_ptr<Page>> out) {
  const std::lock_guard lock(spares.lock);
  const size_t taken = std::min(out.size(), spares.count);
  for (size_t i = 0; i < taken; ++i) {
    Page* spare = spares.pages[--spares.count];
    ASAN_UNPOISON_MEMORY_REGION(spare, sizeof(Page));
    out[i].reset(::new (static_cast<void*>(spare)) Page);
  }
  spares.bytes.fetch_sub(taken * sizeof(Page), std::memory_order_relaxed);
  return taken;
}

// Under the spares' lock.
void FreeSparesOver(SparePages& spares, size_t kept) {
  for (; spares.count > kept; spares.bytes.fetch_sub(sizeof(Page), std::memory_order_relaxed)) {
    Page* spare = spares.pages[--spares.count];
    ASAN_UNPOISON_MEMORY_REGION(spare, sizeof(Page));
    delete spare;
  }
}

void GiveSparesRoom(SparePages& spares, size_t room) {
  const std::lock_guard lock(spares.lock);
  spares.room.store(room, std::memory_order_relaxed);
  FreeSparesOver(spares, room);
}

void FreeSpares(SparePages& spares) {
  const std::lock_guard lock(spares.lock);
  FreeSparesOver(spares, 0);
}

}  // namespace

struct CachedFile {
  FileIdentity identity;
  uint64_t id = 0;                     // Never another file's, so a file that is forgotten has its pages lost for good.
  std::atomic<uint64_t> epoch{0};      // Counts the drops.
  std::atomic<uint64_t> validFrom{0};  // Pages read under an earlier epoch have all been dropped.
  // Down once the table of files holds another share, or none, for the file that still has this one's name: its writes
  // no longer find this share, so its handles read past the cache until they attach again.
  std::atomic<bool> hearsWrites{true};
  std::mutex stampLock;
  FileStamp stamp;
};

namespace {

struct ReadCache {
  std::array<Shard, kShardCount> shards;
  std::atomic<uint64_t> limit{kDefaultLimit};
  std::mutex limitLock;                   // Orders the changes of `limit`, and is held while they evict.
  bool limitSetByHost = false;            // Until the host gives its bound up, defaults change nothing.
  uint64_t defaultLimit = kDefaultLimit;  // The last default given, which holds again once the host gives up its own.
  std::atomic<uint64_t> bytes{0};         // Of the pages that live, whether in the table or only held.
  std::atomic<uint64_t> noteBytes{0};     // Of the notes that live, likewise.
  SparePages spares;
  // Goes up in a child of fork(), whose counts start again at 0: pages from before, which it may free or whose holders
  // it lacks, are no longer in them.
  std::atomic<uint32_t> generation{0};
  std::atomic<uint64_t> lastFileID{0};
  std::atomic<bool> inUse{false};  // Goes up with the first file and stays up.

  std::mutex filesLock;
  std::unordered_map<FileIdentity, std::shared_ptr<CachedFile>, IdentityHash> files;
};

// Files found changed by another process since their pages were read. Apart from the cache, so that the readers who
// ask for it at every call reach it without the cache's guard of initialisation.
constinit std::atomic<uint64_t> outsideChanges{0};

void HoldForFork();
void ReleaseAfterFork();
void ForgetPagesInForkedChild();

// Never destroyed: handles may read while the process ends.
ReadCache& Cache() {
  static ReadCache* const cache = MakeForkAware<ReadCache>(HoldForFork, ReleaseAfterFork, ForgetPagesInForkedChild);
  return *cache;
}

Shard& ShardOf(const PageName& name) { return Cache().shards[name.hash & (kShardCount - 1)]; }

bool IsCounted(const Page& page) { return page.countedIn == Cache().generation.load(std::memory_order_relaxed); }

void Free(Page* page) {
  ReadCache& cache = Cache();
  const bool counted = IsCounted(*page);
  if (uint8_t* note = page->note.load(std::memory_order_acquire)) {
    delete[] note;
    if (counted) cache.noteBytes.fetch_sub(Z_PAGE_NOTE_SIZE, std::memory_order_relaxed);
  }
  if (counted) {
    const bool lastPage = cache.bytes.fetch_sub(sizeof(Page), std::memory_order_relaxed) == sizeof(Page);
    if (lastPage) FreeSpares(cache.spares);
    if (!lastPage && KeptAsSpare(cache.spares, page, cache.bytes)) return;
  }
  delete page;
}

void Evict(Shard& shard, Slot* slot) {
  Page* page = slot->page();
  EmptySlot(shard, slot);
  if (IsCounted(*page)) Cache().bytes.fetch_sub(kSlotCost, std::memory_order_relaxed);
  Release(page);
}

// The slot that the clock's hand comes to first without sparing it; null when the shard has no page but `spared`.
Slot* ChooseVictim(Shard& shard, const Page* spared) {
  const size_t mask = shard.table.size() - 1;
  for (size_t steps = 0; shard.count > 0 && steps < 2 * shard.table.size(); ++steps) {
    Slot& slot = shard.table[shard.hand++ & mask];
    if (!slot.word) continue;
    if (slot.page() != spared && !slot.page()->used) return &slot;
    slot.page()->used = false;
  }
  return nullptr;
}

bool IsOverLimit() {
  const ReadCache& cache = Cache();
  const uint64_t held = cache.bytes.load(std::memory_order_relaxed) + cache.noteBytes.load(std::memory_order_relaxed) +
                        cache.spares.room.load(std::memory_order_relaxed) * sizeof(Page);
  return held > cache.limit.load(std::memory_order_relaxed);
}

// Until the cache is within its limit, or the shard has nothing but `spared`.
void EvictOverLimit(Shard& shard, const Page* spared = nullptr) {
  while (IsOverLimit()) {
    Slot* victim = ChooseVictim(shard, spared);
    if (!victim) return;
    Evict(shard, victim);
  }
}

// Notes come beside the pages that a read keeps, so they may leave the cache over its limit in any shard.
void EvictAnywhereOverLimit(size_t firstShard) {
  for (size_t i = 0; i < kShardCount && IsOverLimit(); ++i) {
    Shard& shard = Cache().shards[(firstShard + i) % kShardCount];
    const std::lock_guard lock(shard.lock);
    EvictOverLimit(shard);
  }
}

// Pages of an earlier epoch than `validFrom` are dropped for good; all later ones stand for the file. Drops may cross
// (a writer's beside a reader's attachment), so `validFrom` only ever rises: were the earlier drop to store last, pages
// kept between the two increments, read before the later change, would stand again.
void DropAll(CachedFile& file) {
  const uint64_t from = file.epoch.fetch_add(1) + 1;
  uint64_t seen = file.validFrom.load();
  while (seen < from && !file.validFrom.compare_exchange_weak(seen, from)) {
  }
}

void DropPages(CachedFile& file, uint64_t first, uint64_t last) {
  for (uint64_t number = first; number <= last; ++number) {
    const PageName name({file.id, number});
    Shard& shard = ShardOf(name);
    const std::lock_guard lock(shard.lock);
    if (Slot* slot = FindSlot(shard, name)) Evict(shard, slot);
  }
}

// Copies from the page; -1 when it is not kept.
[[nodiscard]] ssize_t CopyFromPage(CachedFile& file, uint64_t number, size_t within, uint8_t* out, size_t wanted) {
  const PageName name({file.id, number});
  Shard& shard = ShardOf(name);
  const std::lock_guard lock(shard.lock);
  Slot* slot = FindSlot(shard, name);
  if (!slot) return -1;
  Page& page = *slot->page();
  if (page.epoch < file.validFrom.load()) {
    Evict(shard, slot);
    return -1;
  }
  page.used = true;
  const size_t count = page.valid > within ? std::min(wanted, page.valid - within) : 0;
  std::memcpy(out, page.bytes + within, count);
  return static_cast<ssize_t>(count);
}

// A hold on the page and its bytes from `within` on; null when it is not kept. The `wanted` bytes are on their way
// as soon as the slot gives their page, before its own line, which the hold waits for; their share of the note, if it
// has one, right after it.
[[nodiscard]] Page* HoldPage(CachedFile& file, uint64_t number, size_t within, size_t wanted, size_t& viewed) {
  const PageName name({file.id, number});
  Shard& shard = ShardOf(name);
  const std::lock_guard lock(shard.lock);
  Slot* slot = FindSlot(shard, name, within, wanted);
  if (!slot) return nullptr;
  Page& page = *slot->page();
  if (page.epoch < file.validFrom.load()) {
    Evict(shard, slot);
    return nullptr;
  }
  page.used = true;
  page.holds.fetch_add(1, std::memory_order_relaxed);
  if (const uint8_t* note = page.note.load(std::memory_order_relaxed))
    PrefetchLines(note + within / kNoteScale, std::max<size_t>(wanted / kNoteScale, 1));
  viewed = page.valid > within ? page.valid - within : 0;
  return &page;
}

// Unless the file has had a drop since the page was read under `epoch`.
void Keep(CachedFile& file, const PageKey& key, uint64_t epoch, std::unique_ptr<Page> page, size_t valid) {
  const PageName name(key);
  Shard& shard = ShardOf(name);
  const std::lock_guard lock(shard.lock);
  if (file.epoch.load() != epoch) return;
  if (Slot* slot = FindSlot(shard, name)) Evict(shard, slot);
  MakeRoom(shard);
  Page* kept = page.release();
  kept->key = key;
  kept->epoch = epoch;
  kept->valid = static_cast<uint32_t>(valid);
  kept->used = true;
  kept->countedIn = Cache().generation.load(std::memory_order_relaxed);
  {
    const TableChange change(shard);
    PutInTable(shard, SlotOf(kept, name.hash));
    ++shard.count;
  }
  Cache().bytes.fetch_add(kPageCost, std::memory_order_relaxed);
  EvictOverLimit(shard, kept);
  if (IsOverLimit()) Evict(shard, FindSlot(shard, name));
}

using PageRun = std::vector<std::unique_ptr<Page>>;

// New pages for `count` bytes from the start of a page, or as many as one read fills, spares first; none when memory
// is short.
PageRun MakePages(size_t count) {
  PageRun run(std::min((count + kCachePageSize - 1) / kCachePageSize, kMostPagesARead));
  for (size_t i = TakeSpares(Cache().spares, run); i < run.size(); ++i) {
    run[i].reset(new (std::nothrow) Page);
    if (!run[i]) return {};
  }
  return run;
}

[[nodiscard]] bool TakeStamp(int descriptor, struct stat& status, FileStamp& stamp) {
  if (fstat(descriptor, &status) != 0) return false;
  stamp.size = static_cast<uint64_t>(status.st_size);
  stamp.modified = status.st_mtim;
  stamp.changed = status.st_ctim;
  stamp.timesKnown = true;
  int generation = 0;
  stamp.generationKnown = ioctl(descriptor, FS_IOC_GETVERSION, &generation) == 0;
  stamp.generation = static_cast<uint32_t>(generation);
  const ssize_t got = ReadFullyUnseamed(descriptor, 0, stamp.head.data(), stamp.head.size());
  if (got < 0) return false;
  stamp.headLength = static_cast<size_t>(got);
  return true;
}

// The file's pages go unless it is as the stamp kept says. Where the stamp was one that the file had, its change came
// from outside, and handles that read under it, which hold what they read of it before, learn so by the count.
void Restamp(CachedFile& file, const FileStamp& now) {
  const std::lock_guard lock(file.stampLock);
  if (SameStamp(file.stamp, now)) return;
  DropAll(file);
  if (file.stamp.timesKnown) outsideChanges.fetch_add(1, std::memory_order_release);
  file.stamp = now;
}

// Whether the file's size and times are still those of its stamp; true where the stamp knows no times, which match no
// file anyway.
[[nodiscard]] bool StillAsStamped(CachedFile& file, const struct stat& status) {
  const std::lock_guard lock(file.stampLock);
  const FileStamp& kept = file.stamp;
  return !kept.timesKnown || (kept.size == static_cast<uint64_t>(status.st_size) &&
                              SameTime(kept.modified, status.st_mtim) && SameTime(kept.changed, status.st_ctim));
}

// After a read from the file, before its pages are kept: a change that another process made since the stamp was taken
// is found here as it is when a handle attaches, so that the pages read, which may be of after it, are not kept, and
// the handles that read under the stamp learn of it by the count of outside changes. Costs a call to the system only
// where the read did.
void CheckStampAfterRead(CachedFile& file, int descriptor) {
  struct stat status;
  if (fstat(descriptor, &status) != 0 || StillAsStamped(file, status)) return;
  auto now = std::make_unique<FileStamp>();
  if (TakeStamp(descriptor, status, *now)) Restamp(file, *now);
}

// Reads up to `count` bytes from `offset`, where the page that holds `offset` is missing, and keeps the pages read.
// Returns the bytes copied to `out`, or -1; `ended` tells whether the file ended before the pages read.
[[nodiscard]] ssize_t ReadMissing(CachedFile& file, int descriptor, uint64_t offset, uint8_t* out, size_t count,
                                  bool& ended) {
  const uint64_t first = offset / kCachePageSize;
  const size_t within = offset % kCachePageSize;
  const uint64_t epoch = file.epoch.load();
  PageRun run = MakePages(within + count);
  ended = true;
  if (run.empty()) return ReadFullyUnseamed(descriptor, offset, out, count);

  std::vector<uint8_t> bytes(run.size() * kCachePageSize);
  const ssize_t got = ReadFullyUnseamed(descriptor, first * kCachePageSize, bytes.data(), bytes.size());
  if (got < 0) return -1;
  CheckStampAfterRead(file, descriptor);
  ended = static_cast<size_t>(got) < bytes.size();
  const size_t copied = static_cast<size_t>(got) > within ? std::min(count, got - within) : 0;
  std::memcpy(out, bytes.data() + within, copied);
  for (size_t i = 0; i < run.size(); ++i) {
    const size_t start = i * kCachePageSize;
    if (static_cast<size_t>(got) <= start) break;
    const size_t valid = std::min(kCachePageSize, got - start);
    std::memcpy(run[i]->bytes, bytes.data() + start, valid);
    std::memset(run[i]->bytes + valid, 0, kCachePageSize - valid);
    Keep(file, {file.id, first + i}, epoch, std::move(run[i]), valid);
  }
  return static_cast<ssize_t>(copied);
}

std::shared_ptr<CachedFile> FindFile(const FileIdentity& identity) {
  ReadCache& cache = Cache();
  const std::lock_guard lock(cache.filesLock);
  const auto found = cache.files.find(identity);
  return found == cache.files.end() ? nullptr : found->second;
}

// Files that no handle uses take no part in the table; their pages go in the course of eviction.
void ForgetIdleFiles(ReadCache& cache) {
  if (cache.files.size() <= kMostIdleFiles) return;
  std::erase_if(cache.files, [](const auto& entry) { return entry.second.use_count() == 1; });
}

std::shared_ptr<CachedFile> FindOrAddFile(const FileIdentity& identity) {
  ReadCache& cache = Cache();
  const std::lock_guard lock(cache.filesLock);
  if (const auto found = cache.files.find(identity); found != cache.files.end()) return found->second;
  auto file = std::make_shared<CachedFile>();
  file->identity = identity;
  file->id = ++cache.lastFileID;
  ForgetIdleFiles(cache);
  cache.files.emplace(identity, file);
  cache.inUse.store(true);
  return file;
}

FileIdentity IdentityOf(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

[[nodiscard]] ssize_t ReadPages(CachedFile& file, int descriptor, uint64_t offset, void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const uint64_t at = offset + done;
    const size_t within = at % kCachePageSize;
    const size_t wanted = std::min(count - done, kCachePageSize - within);
    ssize_t copied = CopyFromPage(file, at / kCachePageSize, within, out + done, wanted);
    bool ended = false;
    if (copied < 0) {
      copied = ReadMissing(file, descriptor, at, out + done, count - done, ended);
    } else {
      ended = static_cast<size_t>(copied) < wanted;  // A page of fewer bytes than asked for ends the file.
    }
    if (copied < 0) return -1;
    done += static_cast<size_t>(copied);
    if (ended) break;
  }
  return static_cast<ssize_t>(done);
}

// Under the limit's lock.
void ApplyLimit(ReadCache& cache, uint64_t bytes) {
  const uint64_t before = cache.limit.exchange(bytes);
  GiveSparesRoom(cache.spares, SpareRoomUnder(bytes));
  if (before <= bytes) return;
  for (Shard& shard : cache.shards) {
    const std::lock_guard lock(shard.lock);
    EvictOverLimit(shard);
  }
}

// Evicting a page may move the next one of its run into its slot.
void ForgetAllPages(Shard& shard) {
  for (size_t at = 0; at < shard.table.size();) {
    Slot* slot = &shard.table[at];
    if (slot->word) {
      Evict(shard, slot);
    } else {
      ++at;
    }
  }
}

// A fork copies the cache into a child of one thread, the forking one, with each lock as it stood: one that another
// thread held stays held there for good, over what that thread had half changed. The fork takes the locks of the limit,
// of the table of files and of the spares, so that the table and the spares are whole in the child; a shard or a stamp
// whose lock was held is begun anew there. (Holding every lock across the fork would spare that, but the thread
// sanitizer follows no more than 64 locks held by one thread, and the shards alone are as many.)
void HoldForFork() {
  ReadCache& cache = Cache();
  cache.limitLock.lock();
  cache.filesLock.lock();
  cache.spares.lock.lock();
}

void ReleaseAfterForkButSpares() {
  ReadCache& cache = Cache();
  cache.filesLock.unlock();
  cache.limitLock.unlock();
}

void ReleaseAfterFork() {
  Cache().spares.lock.unlock();
  ReleaseAfterForkButSpares();
}

// In the child: whether no thread held the lock at the fork. One that was held is made anew, since its holder is gone.
[[nodiscard]] bool WasFreeAtFork(std::mutex& lock) {
  if (lock.try_lock()) {
    lock.unlock();
    return true;
  }
  std::construct_at(&lock);
  return false;
}

// The child's pages would outlive its parent's later writes, which drop them in the parent alone, so it reads afresh
// what it needs. A shard whose lock was held only for reading is whole, and goes like any other; one that was in the
// midst of a change is left as it stood, its pages lost to the child, and begun anew. Files keep their places in the
// table, since the child's handles share them and its own writes must find them. Pages still held are left to their
// holders, some of whom the child lacks; its counts leave them out from then on.
void ForgetPagesInForkedChild() {
  ReadCache& cache = Cache();
  cache.spares.lock.unlock();  // Whole, since the fork held it; freeing the pages below may take it again.
  for (Shard& shard : cache.shards) {
    const bool wasFree = WasFreeAtFork(shard.lock);
    if (wasFree || !shard.changing.load(std::memory_order_acquire)) {
      ForgetAllPages(shard);
    } else {
      std::construct_at(&shard.table);
      shard.count = shard.hand = 0;
      shard.changing.store(false);
    }
  }
  FreeSpares(cache.spares);
  cache.bytes = 0;
  cache.noteBytes = 0;
  cache.generation.fetch_add(1);
  for (const auto& entry : cache.files) {
    if (!WasFreeAtFork(entry.second->stampLock)) entry.second->stamp = {};  // Matches no file that has pages.
  }
  ReleaseAfterForkButSpares();
}

}  // namespace

bool ReadCacheInUse() { return Cache().inUse.load(); }

[[nodiscard]] bool IdentifyDescriptor(int descriptor, FileIdentity& identity) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) return false;
  identity = IdentityOf(status);
  return true;
}

[[nodiscard]] bool IdentifyPath(const char* path, FileIdentity& identity) {
  struct stat status;
  if (stat(path, &status) != 0) return false;
  identity = IdentityOf(status);
  return true;
}

[[nodiscard]] std::shared_ptr<CachedFile> AttachToReadCache(int descriptor, FileIdentity& identity) {
  struct stat status;
  auto now = std::make_unique<FileStamp>();
  if (!TakeStamp(descriptor, status, *now)) return nullptr;
  identity = IdentityOf(status);
  std::shared_ptr<CachedFile> file = FindOrAddFile(identity);
  Restamp(*file, *now);
  return file;
}

// A file that cannot be stamped now loses its pages, and its stamp matches none.
void NoteFileOpenedForWriting(int descriptor) {
  if (!ReadCacheInUse()) return;
  struct stat status;
  if (fstat(descriptor, &status) != 0) return;  // Nor can the handle change the file.
  const std::shared_ptr<CachedFile> file = FindFile(IdentityOf(status));
  if (!file) return;
  try {
    auto now = std::make_unique<FileStamp>();
    if (TakeStamp(descriptor, status, *now)) return Restamp(*file, *now);
  } catch (const std::bad_alloc&) {
  }
  const std::lock_guard lock(file->stampLock);
  DropAll(*file);
  file->stamp.timesKnown = false;
}

[[nodiscard]] ssize_t ReadThroughCache(CachedFile& file, int descriptor, uint64_t offset, void* buffer, size_t count) {
  if (FaultStrikes(kFaultRead)) return -1;
  if (offset > INT64_MAX - count) return 0;  // A damaged position: far beyond the end of any file.
  if (file.hearsWrites.load(std::memory_order_relaxed) && Cache().limit.load(std::memory_order_relaxed) != 0) {
    // Short of memory, the cache steps aside.
    try {
      return ReadPages(file, descriptor, offset, buffer, count);
    } catch (const std::bad_alloc&) {
    }
  }
  return ReadFullyUnseamed(descriptor, offset, buffer, count);
}

[[nodiscard]] ssize_t ViewThroughCache(CachedFile& file, uint64_t offset, size_t count, CachePageView& view) {
  if (FaultStrikes(kFaultRead)) return -1;
  const size_t within = offset % kCachePageSize;
  if (within + count > kCachePageSize || !file.hearsWrites.load(std::memory_order_relaxed) ||
      Cache().limit.load(std::memory_order_relaxed) == 0)
    return 0;
  size_t viewed = 0;
  Page* page = HoldPage(file, offset / kCachePageSize, within, count, viewed);
  if (!page) return 0;
  if (viewed < count) {
    Release(page);
    return 0;
  }
  view = {.page = page, .bytes = page->bytes + within};
  return static_cast<ssize_t>(viewed);
}

void HoldCachePage(S_CachePage* page) { page->holds.fetch_add(1, std::memory_order_relaxed); }

void ReleaseCachePage(S_CachePage* page) { Release(page); }

[[nodiscard]] void* NoteOfCachePage(S_CachePage* page) {
  uint8_t* note = page->note.load(std::memory_order_acquire);
  if (note) return note;
  auto* made = new (std::nothrow) uint8_t[Z_PAGE_NOTE_SIZE]();
  if (!made) return nullptr;
  if (!page->note.compare_exchange_strong(note, made, std::memory_order_acq_rel)) {
    delete[] made;
    return note;
  }
  if (!IsCounted(*page)) return made;
  Cache().noteBytes.fetch_add(Z_PAGE_NOTE_SIZE, std::memory_order_relaxed);
  EvictAnywhereOverLimit(reinterpret_cast<uintptr_t>(page) / alignof(Page));
  return made;
}

void NoteFileWrite(int descriptor, FileIdentity identity, uint64_t offset, const void* bytes, size_t count) {
  if (count == 0 || !ReadCacheInUse()) return;
  const std::shared_ptr<CachedFile> file = FindFile(identity);
  if (!file) return;
  file->epoch.fetch_add(1);
  uint64_t first = offset / kCachePageSize;
  {
    const std::lock_guard lock(file->stampLock);
    FileStamp& stamp = file->stamp;
    // The page that held the end holds more now, if only zeros.
    if (offset + count > stamp.size) {
      first = std::min(first, stamp.size / kCachePageSize);
      stamp.size = offset + count;
    }
    if (offset < stamp.head.size()) {
      const size_t overlap = std::min<uint64_t>(count, stamp.head.size() - offset);
      std::memcpy(stamp.head.data() + offset, bytes, overlap);
      stamp.headLength = std::max<size_t>(stamp.headLength, offset + overlap);
    }
    TakeTimesOfOwnChange(descriptor, stamp);
  }
  const uint64_t last = (offset + count - 1) / kCachePageSize;
  if (last - first < kMostPagesDroppedOneByOne) {
    DropPages(*file, first, last);
  } else {
    DropAll(*file);
  }
}

void NoteFileResize(int descriptor, FileIdentity identity, uint64_t size) {
  if (!ReadCacheInUse()) return;
  const std::shared_ptr<CachedFile> file = FindFile(identity);
  if (!file) return;
  const std::lock_guard lock(file->stampLock);
  DropAll(*file);
  file->stamp.size = size;
  file->stamp.headLength = std::min<uint64_t>(file->stamp.headLength, size);
  TakeTimesOfOwnChange(descriptor, file->stamp);
}

[[nodiscard]] std::shared_ptr<CachedFile> NotePathReleased(const char* path) {
  struct stat status;
  // A file that keeps another name lives on unchanged, and its writes must still find its pages; so does the file that
  // a symbolic link names, which the link's removal leaves alone.
  if (!ReadCacheInUse() || lstat(path, &status) != 0 || status.st_nlink > 1) return nullptr;
  ReadCache& cache = Cache();
  const std::lock_guard lock(cache.filesLock);
  const auto found = cache.files.find(IdentityOf(status));
  if (found == cache.files.end()) return nullptr;
  std::shared_ptr<CachedFile> released = std::move(found->second);
  cache.files.erase(found);
  DropAll(*released);
  return released;
}

// The file takes its share back, pages dropped. Where it cannot, for want of memory or because a handle that attached
// to the file meanwhile has given it a new share, the old share stops hearing of the file's writes, and so keeps
// nothing for its handles: they read past the cache until they attach again.
void NotePathKept(std::shared_ptr<CachedFile> file) {
  if (!file) return;
  const ErrnoKept cause;  // Callers tell the failure by it.
  ReadCache& cache = Cache();
  bool retaken = false;
  try {
    const std::lock_guard lock(cache.filesLock);
    retaken = cache.files.try_emplace(file->identity, file).second;
  } catch (const std::bad_alloc&) {
  }
  if (!retaken) file->hearsWrites.store(false, std::memory_order_relaxed);
}

}  // namespace qmv

using namespace qmv;

void Z_SetReadCacheLimit(uint64_t bytes) {
  ReadCache& cache = Cache();
  const std::lock_guard lock(cache.limitLock);
  cache.limitSetByHost = bytes != Z_READ_CACHE_DEFAULT_LIMIT;
  ApplyLimit(cache, cache.limitSetByHost ? bytes : cache.defaultLimit);
}

void Z_SetDefaultReadCacheLimit(uint64_t bytes) {
  ReadCache& cache = Cache();
  const std::lock_guard lock(cache.limitLock);
  cache.defaultLimit = bytes;
  if (!cache.limitSetByHost) ApplyLimit(cache, bytes);
}

uint64_t Z_GetReadCacheLimit(void) { return Cache().limit.load(); }

uint64_t Z_CountOutsideChanges(void) { return outsideChanges.load(std::memory_order_acquire); }

uint64_t Z_GetReadCacheBytes(void) {
  const ReadCache& cache = Cache();
  return cache.bytes.load() + cache.noteBytes.load() + cache.spares.bytes.load();
}
