#include <poll.h>
#include <zunkit/error.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixtures/life.h"

namespace qmv::test {
namespace {

constexpr uint32_t kColumn = 1;
constexpr uint32_t kBatch = 120;  // Records of a load.

// The mark that a swap of the searched index's files leaves while it is under way, or where it was killed.
std::string SwapMarkName() { return "ZUN_1_" + std::to_string(kColumn) + ".IDX.SWAP"; }

// The database's optimisation, as a host asks for it.
bool Optimise() {
  const ZKS_OptimizeDB request = {.databaseID = 1};
  return ZKF_OptimizeDB(&request) != 0;
}

// What a search met as it walked every key of an index and read each key's list.
struct Walk {
  KeyRecords lists;
  std::map<int32_t, int> failures;  // By code.
};

// Walks `index` from its first key, as a host lists what a search holds, up to the first failure.
Walk WalkOnce(ZKS_INDEXDesc* index) {
  Walk walk;
  Z_ClearError();
  const char* key = ZKF_FindDBIndexFirst(index, "", kFindPattern, nullptr);
  for (; key && *key; key = ZKF_FindDBIndexNext(index, nullptr)) {
    if (!ReadCurrentList(index, walk.lists[key])) break;
  }
  if (!key || *key) ++walk.failures[Z_GetLastError()];
  return walk;
}

std::string Show(const std::map<int32_t, int>& failures) {
  std::string shown;
  for (const auto& [code, count] : failures) shown += " " + std::to_string(code) + " x" + std::to_string(count);
  return shown;
}

IndexDescPtr OpenSearch() { return IndexDescPtr(ZKF_OpenDBIndex(1, kColumn, nullptr, nullptr, 0)); }

// Whether a descriptor of this process holds a file that `path` named, and that has since been deleted. The whole path
// is compared: a mark of another database by the same name, gone with its folder, may still be held until a search
// of that folder looks for it again.
bool HoldsDeletedFile(const std::string& path) {
  const std::string held = std::filesystem::weakly_canonical(path).string() + " (deleted)";
  for (const auto& open : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code unreadable;  // The listing's own descriptor may be gone by now.
    if (std::filesystem::read_symlink(open.path(), unreadable) == held) return true;
  }
  return false;
}

// A text index searched in this process while another process writes to it.
struct SearchBesideWriter : Engine, testing::Test {
  SearchBesideWriter() {
    Define().AddColumn("body", "DOCUMENT");
    EXPECT_TRUE(Create());
  }

  // What a round of a kill amid a swap met: whether the kill struck before the optimisation's end, and what a walk of
  // the folder as it was saved met before it.
  struct KilledSwap {
    bool struck;
    std::map<int32_t, int> failures;
  };

  // The folder as `saved` holds it, walked here once so that the files that the swap moves aside are found changed
  // when a search reads them again, then an optimisation killed at its `nth` write, rename or delete.
  KilledSwap KillASwapOf(const std::string& saved, uint64_t nth) {
    CopyFolder(saved, dir.path());
    std::map<int32_t, int> failures = WalkOnce(OpenSearch().get()).failures;
    return {KilledAtWrite(nth, Optimise, kFaultWrite | kFaultRename | kFaultDelete), std::move(failures)};
  }

  // Whether a swap's mark of the searched index stands in the database's folder.
  bool SwapMarked() {
    const std::vector<std::string> names = dir.List();
    return std::ranges::find(names, SwapMarkName()) != names.end();
  }

  // The records of load `batch`, from identifier `first`: each has a word of its own, and words that many share,
  // whose lists lie in the postings file and grow at every load. The second load's records share a word of their own,
  // whose list that load adds at the end of the postings file, and whose key at the end of the key tree.
  bool LoadBatch(uint32_t batch, uint32_t first) {
    std::string input;
    for (uint32_t id = first; id < first + kBatch; ++id) {
      input += "<REC>\n<body>=all b" + std::to_string(batch) + " u" + std::to_string(id) + " m" +
               std::to_string(id % 13) + (batch == 1 ? " zq" : "") + "\n";
    }
    return Load(input) == static_cast<int32_t>(kBatch);
  }
};

// A save of another process writes its lists, then its key pages, and its headers' stamps last. A search that opened
// before it, and has read the postings file's header since, may meet the new keys before the stamps that tell of them.
// Stopped at any write, that process leaves such a search failing only where one opened afterwards fails too (a kill
// among the key pages may leave one of them half written), and finding each key's list as before the load or after it.
TEST_F(SearchBesideWriter, AKeptSearchReadsOnWhereverAWriterStops) {
  ASSERT_TRUE(LoadBatch(0, 1));
  const std::string saved = temporary.PathOf("saved");
  CopyFolder(dir.path(), saved);
  const KeyRecords before = WalkOnce(OpenSearch().get()).lists;
  const auto load = [&] { return LoadBatch(1, kBatch + 1); };
  ASSERT_TRUE(load());
  const KeyRecords after = WalkOnce(OpenSearch().get()).lists;
  ASSERT_TRUE(after.contains("zq"));

  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("stopped at write " + std::to_string(nth));
    CopyFolder(saved, dir.path());
    const IndexDescPtr kept = OpenSearch();
    // The first list lies beside the postings file's header, whose page the search then keeps.
    std::vector<uint32_t> first;
    ASSERT_TRUE(kept && ZKF_FindDBIndexFirst(kept.get(), "all", kFindExact, nullptr) &&
                ReadCurrentList(kept.get(), first));
    ASSERT_EQ(first, before.at("all"));
    if (!KilledAtWrite(nth, load)) break;

    const Walk walk = WalkOnce(kept.get());
    const Walk fresh = WalkOnce(OpenSearch().get());
    EXPECT_TRUE(walk.failures.empty() || !fresh.failures.empty()) << Show(walk.failures);
    for (const auto& [key, ids] : walk.lists) {
      const auto was = before.find(key), is = after.find(key);
      EXPECT_TRUE((was != before.end() && ids == was->second) || (is != after.end() && ids == is->second)) << key;
    }
  }
}

// A change of another process that is under way, stopped before each of its operations of `kinds` until a search
// here, opened before it or in the middle of it, has walked the index. Each key's list is as before the change or after
// it, and no walk fails. The search that meets the change half done asks the host whether to stop as it waits, and
// that lets the change go on.
void SearchAmidChange(SearchBesideWriter& test, uint32_t kinds, const std::function<bool()>& change) {
  const std::string saved = test.temporary.PathOf("saved");
  CopyFolder(test.dir.path(), saved);
  const KeyRecords before = WalkOnce(OpenSearch().get()).lists;
  ASSERT_TRUE(change());
  const KeyRecords after = WalkOnce(OpenSearch().get()).lists;
  ASSERT_NE(before, after);

  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("stopped before operation " + std::to_string(nth));
    CopyFolder(saved, test.dir.path());
    const IndexDescPtr kept = OpenSearch();
    std::vector<uint32_t> first;
    ASSERT_TRUE(kept && ZKF_FindDBIndexFirst(kept.get(), "all", kFindExact, nullptr) &&
                ReadCurrentList(kept.get(), first));
    Peer writer = PausedWriter(kinds, nth, change);
    if (!writer.turns.Hear()) {
      EXPECT_TRUE(writer.Finished());
      break;
    }
    LetGoOn letGoOn{writer};
    test.host.interrupt = [&](int) { return !letGoOn(); };
    // Files that an opening takes while a swap's mark stands may be of before and after it, even where it was found
    // before the first rename: the opening waits until the swap is over.
    const std::vector<std::string> names = test.dir.List();
    const bool amidSwap = std::ranges::find(names, SwapMarkName()) != names.end();
    const Walk fresh = WalkOnce(OpenSearch().get());
    EXPECT_TRUE(letGoOn.done || !amidSwap);
    const Walk walk = WalkOnce(kept.get());
    test.host.interrupt = nullptr;
    EXPECT_TRUE(letGoOn() && writer.Finished());

    for (const Walk* read : {&fresh, &walk}) {
      EXPECT_TRUE(read->failures.empty()) << Show(read->failures);
      for (const auto& [key, ids] : read->lists) {
        const auto was = before.find(key), is = after.find(key);
        EXPECT_TRUE((was != before.end() && ids == was->second) || (is != after.end() && ids == is->second)) << key;
      }
    }
  }
}

// A save rewrites key pages and lists in place, and may do all of it within one tick of the file system's clock, which
// leaves the files' stamps as they were until its headers'.
TEST_F(SearchBesideWriter, ASearchWaitsOutASaveThatItMeetsHalfDone) {
  ASSERT_TRUE(LoadBatch(0, 1));
  SearchAmidChange(*this, kFaultWrite, [&] { return LoadBatch(1, kBatch + 1); });
}

// An optimisation puts the index's new files in the place of the old ones one by one, so a search that opens amid
// the renames may take some files of each.
TEST_F(SearchBesideWriter, ASearchWaitsOutASwapOfTheIndexFilesThatItMeetsHalfDone) {
  ASSERT_TRUE(LoadBatch(0, 1) && LoadBatch(1, kBatch + 1));
  uint32_t gone[] = {2, kBatch + 2};
  ZKS_DeleteDBRec deletion = {1, std::size(gone), gone};
  ASSERT_EQ(ZKF_DeleteDBRecords(&deletion, 1, 0, nullptr), std::ssize(gone));
  SearchAmidChange(*this, kFaultRename, [] {
    const ZKS_OptimizeDB request = {.databaseID = 1};
    return ZKF_OptimizeDB(&request) != 0;
  });
}

// An optimisation killed amid its swap leaves the mark, which keeps the index of before it until the next writer puts
// that back. Searches of another process meanwhile read that index whole, and open each of its files once, as they
// would without the mark: a document index has a key file and a postings file.
TEST_F(SearchBesideWriter, SearchesReadTheIndexThatAKilledSwapLeavesAndOpenItOnce) {
  ASSERT_TRUE(LoadBatch(0, 1) && LoadBatch(1, kBatch + 1));
  uint32_t gone[] = {2, kBatch + 2};
  ZKS_DeleteDBRec deletion = {1, std::size(gone), gone};
  ASSERT_EQ(ZKF_DeleteDBRecords(&deletion, 1, 0, nullptr), std::ssize(gone));
  const std::string saved = temporary.PathOf("saved");
  CopyFolder(dir.path(), saved);
  const KeyRecords before = WalkOnce(OpenSearch().get()).lists;
  ASSERT_TRUE(Optimise());
  const KeyRecords after = WalkOnce(OpenSearch().get()).lists;
  ASSERT_NE(before, after);

  constexpr uint64_t kOneSet = 2;
  const std::string mark = SwapMarkName();
  int marksLeft = 0;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("killed at operation " + std::to_string(nth));
    const KilledSwap swap = KillASwapOf(saved, nth);
    ASSERT_TRUE(swap.failures.empty());
    if (!swap.struck) break;
    const bool marked = SwapMarked();
    marksLeft += marked;
    // Whether the search opened more than a set of files, and read the index whole.
    const auto openAndWalk = [&](bool& openedMore) {
      // The pause does nothing: the seam only tells whether a file was opened past the set.
      Z_SetFaultPause([](void*) {}, nullptr);
      Z_ArmFault(kFaultOpen, kOneSet + 1, kFaultPause);
      const IndexDescPtr search = OpenSearch();
      openedMore = Z_DisarmFault();
      const Walk walk = search ? WalkOnce(search.get()) : Walk{.failures = {{Z_GetLastError(), 1}}};
      EXPECT_TRUE(walk.failures.empty()) << Show(walk.failures);
      return walk.lists == before || (!marked && walk.lists == after);
    };
    for (int opening = 0; opening < 2; ++opening) {
      bool openedMore = false;
      EXPECT_TRUE(openAndWalk(openedMore));
      // The first opening that meets a mark learns what it keeps.
      EXPECT_TRUE(!openedMore || (marked && opening == 0));
    }
    // A child of fork() knows nothing of what its parent learnt, and learns it anew.
    EXPECT_TRUE(InAnotherProcess([&] {
      bool openedMore = false;
      return openAndWalk(openedMore) && openedMore == marked;
    }));
  }
  EXPECT_GT(marksLeft, 0);
  // The last round's searches found no mark: the process has let go of the one that it held open before.
  EXPECT_FALSE(HoldsDeletedFile(dir.PathOf(mark)));
}

// What the next writer does first under a killed swap's mark: it gives one file that the swap moved aside its own
// name again, whichever of them its folder lists first.
struct PutBackOne {
  std::string folder;
  std::string name;  // The file's own name.
};

void PutBackFile(void* context) {
  const PutBackOne& putBack = *static_cast<const PutBackOne*>(context);
  const std::filesystem::path own = std::filesystem::path(putBack.folder) / putBack.name;
  for (const auto& entry : std::filesystem::directory_iterator(putBack.folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(putBack.name + ".") && name.ends_with(".OLD")) std::filesystem::rename(entry.path(), own);
  }
}

// A writer of another process that puts back the index under a killed swap's mark, whatever opening of a file or read
// it falls before, leaves a search opened meanwhile reading that index whole: never the files under the names while
// some are still aside.
TEST_F(SearchBesideWriter, ASearchOpenedAsAWriterPutsBackTheIndexAKilledSwapKeepsReadsItWhole) {
  ASSERT_TRUE(LoadBatch(0, 1) && LoadBatch(1, kBatch + 1));
  uint32_t gone[] = {2, kBatch + 2};
  ZKS_DeleteDBRec deletion = {1, std::size(gone), gone};
  ASSERT_EQ(ZKF_DeleteDBRecords(&deletion, 1, 0, nullptr), std::ssize(gone));
  const std::string saved = temporary.PathOf("saved"), killed = temporary.PathOf("killed");
  CopyFolder(dir.path(), saved);
  const KeyRecords before = WalkOnce(OpenSearch().get()).lists;
  const std::string stem = "ZUN_1_" + std::to_string(kColumn);
  int putBacks = 0;
  for (uint64_t nth = 1;; ++nth) {
    CopyFolder(saved, dir.path());
    if (!KilledAtWrite(nth, Optimise, kFaultWrite | kFaultRename | kFaultDelete)) break;
    if (!SwapMarked()) continue;
    CopyFolder(dir.path(), killed);
    for (const std::string& first : {stem + ".IDX", stem + ".INV"}) {
      PutBackOne putBack{.folder = dir.path(), .name = first};
      // Before each file that the opening opens, and before each read of the opening and the walk that reaches the
      // system, until the pause no longer strikes.
      for (const uint32_t kind : {kFaultOpen, kFaultRead}) {
        for (uint64_t at = 1;; ++at) {
          SCOPED_TRACE("killed at operation " + std::to_string(nth) + ", " + first + " put back before " +
                       (kind == kFaultOpen ? "opening " : "read ") + std::to_string(at));
          CopyFolder(killed, dir.path());
          Z_SetFaultPause(PutBackFile, &putBack);
          Z_ArmFault(kind, at, kFaultPause);
          const IndexDescPtr search = OpenSearch();
          const Walk walk = search ? WalkOnce(search.get()) : Walk{};
          const bool struck = Z_DisarmFault();
          ASSERT_TRUE(search) << Z_GetLastError();
          EXPECT_TRUE(walk.failures.empty()) << Show(walk.failures);
          EXPECT_TRUE(walk.lists == before);
          if (!struck) break;
          ++putBacks;
        }
      }
    }
  }
  EXPECT_GT(putBacks, 0);
}

// A search that read the index a killed swap's mark keeps, held open while a writer puts that index back, deletes a
// record and optimises again, follows the index that then lies under the names, as one opened then does.
TEST_F(SearchBesideWriter, ASearchOfTheIndexAKilledSwapKeepsFollowsTheIndexPutBackAndSwappedAgain) {
  ASSERT_TRUE(LoadBatch(0, 1) && LoadBatch(1, kBatch + 1));
  const std::string saved = temporary.PathOf("saved");
  CopyFolder(dir.path(), saved);
  int marksLeft = 0;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("killed at operation " + std::to_string(nth));
    const KilledSwap swap = KillASwapOf(saved, nth);
    ASSERT_TRUE(swap.failures.empty());
    if (!swap.struck) break;
    if (!SwapMarked()) continue;
    ++marksLeft;
    const IndexDescPtr kept = OpenSearch();
    ASSERT_TRUE(kept) << Z_GetLastError();
    uint32_t gone[] = {3, kBatch + 3};
    ZKS_DeleteDBRec deletion = {1, std::size(gone), gone};
    ASSERT_EQ(ZKF_DeleteDBRecords(&deletion, 1, 0, nullptr), std::ssize(gone));
    ASSERT_TRUE(Optimise());
    ASSERT_TRUE(LoadBatch(2, 2 * kBatch + 1));
    const Walk fresh = WalkOnce(OpenSearch().get());
    ASSERT_TRUE(fresh.failures.empty()) << Show(fresh.failures);
    const Walk walk = WalkOnce(kept.get());
    EXPECT_TRUE(walk.failures.empty()) << Show(walk.failures);
    EXPECT_TRUE(walk.lists == fresh.lists);
  }
  EXPECT_GT(marksLeft, 0);
}

// Another process loads and then optimises, putting new files in the place of those of a search kept open here. Once
// the search's reads find its own files changed by the load, it reads them again as the load left them, its postings
// file among them, never the new one under the same name.
TEST_F(SearchBesideWriter, AKeptSearchFollowsItsOwnFilesWhenOthersTakeTheirPlace) {
  ASSERT_TRUE(LoadBatch(0, 1));
  const IndexDescPtr kept = OpenSearch();
  const Walk before = WalkOnce(kept.get());
  ASSERT_TRUE(before.failures.empty()) << Show(before.failures);
  ASSERT_TRUE(InAnotherProcess([&] {
    const ZKS_OptimizeDB request = {.databaseID = 1};
    return LoadBatch(1, kBatch + 1) && ZKF_OptimizeDB(&request);
  }));
  const KeyRecords after = WalkOnce(OpenSearch().get()).lists;
  Z_SetReadCacheLimit(0);  // What the cache kept of the search's files goes.
  Z_SetReadCacheLimit(Z_READ_CACHE_DEFAULT_LIMIT);

  // The first walk finds the change as it goes; the next one reads all as the load left it.
  const Walk finding = WalkOnce(kept.get());
  EXPECT_TRUE(finding.failures.empty()) << Show(finding.failures);
  const Walk found = WalkOnce(kept.get());
  EXPECT_TRUE(found.failures.empty()) << Show(found.failures);
  EXPECT_EQ(found.lists, after);
}

// An object reads its list in one call while another process's change is under way, stopped before each of its
// writes; the object was made before the change or amid it. The change takes records out of the list's blocks in place,
// and the object reads what lies in the file now by the places of the blocks that it found before: it gives the list
// as before the change or after it.
TEST_F(SearchBesideWriter, AListReadInOneCallAmidACommitOfAnotherProcessIsAsBeforeOrAfterIt) {
  constexpr uint32_t kBatches = 3, kLongBatch = 1500;  // A block of one holds more than comes with its head.
  for (uint32_t batch = 0; batch < kBatches; ++batch) {
    std::string input;
    for (uint32_t id = batch * kLongBatch + 1; id <= (batch + 1) * kLongBatch; ++id) {
      // Lists that the change leaves alone lie between the blocks that it rewrites.
      input += "<REC>\n<body>=all u" + std::to_string(id) + (id % 100 == 3 ? "" : " f" + std::to_string(batch)) + "\n";
    }
    ASSERT_EQ(Load(input), static_cast<int32_t>(kLongBatch));
  }
  const std::string saved = temporary.PathOf("saved");
  CopyFolder(dir.path(), saved);
  const auto make = [](ZKS_INDEXDesc* index) {
    return IndexObjectPtr(ZKF_MakeDBIndexObject(index, nullptr, kObjectRecords, 0, nullptr));
  };
  const auto read = [](IDXOBJECT* object) {
    std::vector<uint32_t> ids(kBatches * kLongBatch);
    const int32_t count = object ? ZKF_GetDBIndexRecords(object, ids.data(), std::ssize(ids)) : -1;
    ids.resize(std::max(count, 0));
    return count >= 0 ? ids : std::vector<uint32_t>{0};
  };
  const auto find = [](ZKS_INDEXDesc* index) {
    return index && ZKF_FindDBIndexFirst(index, "all", kFindExact, nullptr) ? index : nullptr;
  };
  const auto change = [] {
    uint32_t ids[] = {3, 903, 1603, 3103, 4403};  // In blocks of each load.
    ZKS_RemoveDBRec request = {.databaseID = 1, .idCount = std::size(ids), .ids = ids};
    return ZKF_RemoveDBRecords(&request, nullptr) == std::ssize(ids);
  };
  const std::vector<uint32_t> before = read(make(find(OpenSearch().get())).get());
  ASSERT_TRUE(change());
  const std::vector<uint32_t> after = read(make(find(OpenSearch().get())).get());
  ASSERT_EQ(after.size() + 5, before.size());

  for (const bool madeBefore : {true, false}) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(madeBefore ? "made before" : "made amid") + ", stopped before write " +
                   std::to_string(nth));
      CopyFolder(saved, dir.path());
      const IndexDescPtr kept = OpenSearch();
      ASSERT_TRUE(find(kept.get()));
      IndexObjectPtr object = madeBefore ? make(kept.get()) : nullptr;
      Peer writer = PausedWriter(kFaultWrite, nth, change);
      if (!writer.turns.Hear()) {
        EXPECT_TRUE(writer.Finished());
        break;
      }
      LetGoOn letGoOn{writer};
      host.interrupt = [&](int) { return !letGoOn(); };
      if (!madeBefore) object = make(kept.get());
      const std::vector<uint32_t> ids = read(object.get());
      host.interrupt = nullptr;
      EXPECT_TRUE(letGoOn() && writer.Finished());
      EXPECT_TRUE(ids == before || ids == after) << ids.size() << " " << Z_GetLastError();
    }
  }
  // The change made whole between two reads of the call, by the cache's pages of before and the file's of after.
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("committed before read " + std::to_string(nth));
    CopyFolder(saved, dir.path());
    const IndexDescPtr kept = OpenSearch();
    const IndexObjectPtr object = make(find(kept.get()));
    Z_SetReadCacheLimit(0);
    Z_SetReadCacheLimit(Z_READ_CACHE_DEFAULT_LIMIT);
    Peer writer([&](const Turns& turns) { return turns.Hear() && change() && turns.Tell(true); });
    Z_SetFaultPause(WaitForTurn, &writer.turns);
    Z_ArmFault(kFaultRead, nth, kFaultPause);
    const std::vector<uint32_t> ids = read(object.get());
    if (!Z_DisarmFault()) break;
    EXPECT_TRUE(writer.Finished());
    EXPECT_TRUE(ids == before || ids == after) << ids.size() << " " << Z_GetLastError();
  }
}

// The keys that a search gives from its first find, in the order given, up to the first failure or `last`.
using KeyWalk = std::vector<std::string>;
KeyWalk WalkUpTo(ZKS_INDEXDesc* index, const std::function<const char*(ZKS_INDEXDesc*)>& find,
                 std::string_view last = {}) {
  KeyWalk walked;
  for (const char* key = find(index); key && *key; key = ZKF_FindDBIndexNext(index, nullptr)) {
    walked.emplace_back(key);
    if (walked.back() == last) break;
  }
  return walked;
}

const char* FindInRange(ZKS_INDEXDesc* index, const char* low, const char* high, bool inside) {
  const ZKS_INDEXFindEx range = {low, 1, high, 1, inside};
  return ZKF_FindDBIndexFirstEx(index, &range, nullptr);
}

// A commit that removes the key a walk stands on, and the key after it, leaves the walk where it stood: the key has
// no list now, and the next step takes the first key after it that the walk's rule accepts, so that the walk gives no
// key twice and misses none that stood after it the whole time. So it is whichever process commits, and whichever
// rule the walk follows: all keys, a pattern, a range between bounds or outside them, steps back from a key.
TEST_F(SearchBesideWriter, AWalkStepsOnFromAKeyThatACommitRemoves) {
  ASSERT_TRUE(LoadBatch(0, 1));
  const std::string saved = temporary.PathOf("saved");
  CopyFolder(dir.path(), saved);
  const auto removeStandingKeys = [] {
    uint32_t ids[] = {15, 16};  // The only records of "u15" and "u16".
    ZKS_RemoveDBRec request = {.databaseID = 1, .idCount = std::size(ids), .ids = ids};
    return ZKF_RemoveDBRecords(&request, nullptr) == std::ssize(ids);
  };
  const struct {
    const char* name;
    std::function<const char*(ZKS_INDEXDesc*)> find;
  } walks[] = {
      {"all keys", [](ZKS_INDEXDesc* index) { return ZKF_FindDBIndexFirst(index, "", kFindPattern, nullptr); }},
      {"a pattern", [](ZKS_INDEXDesc* index) { return ZKF_FindDBIndexFirst(index, "u1%", kFindPattern, nullptr); }},
      {"a range", [](ZKS_INDEXDesc* index) { return FindInRange(index, "u12", "u3", true); }},
      {"a range to a pattern", [](ZKS_INDEXDesc* index) { return FindInRange(index, "u12", "%5", true); }},
      {"outside a range", [](ZKS_INDEXDesc* index) { return FindInRange(index, "b0", "u14", false); }},
      {"below a range outside", [](ZKS_INDEXDesc* index) { return FindInRange(index, "u2", "u3", false); }},
      {"steps back", [](ZKS_INDEXDesc* index) { return ZKF_FindDBIndexFirst(index, "u16", -4, nullptr); }},
  };
  for (const bool elsewhere : {true, false}) {
    for (const auto& [name, find] : walks) {
      SCOPED_TRACE(std::string(name) + (elsewhere ? ", removed by another process" : ", removed here"));
      CopyFolder(saved, dir.path());
      const IndexDescPtr kept = OpenSearch();
      KeyWalk walked = WalkUpTo(kept.get(), find, "u15");
      ASSERT_EQ(walked.back(), "u15");
      ASSERT_TRUE(elsewhere ? InAnotherProcess(removeStandingKeys) : removeStandingKeys());
      KeyWalk expected = walked;
      // The opening lets the kept search find another process's commit too.
      for (const std::string& key : WalkUpTo(OpenSearch().get(), find)) {
        if (key > walked.back()) expected.push_back(key);
      }
      ASSERT_GT(expected.size(), walked.size() + 1);
      ASSERT_GT(expected[walked.size()], "u16");

      ZKS_INDEXInfo info = {.recordCount = 1};
      const IndexObjectPtr object(ZKF_MakeDBIndexObject(kept.get(), nullptr, kObjectRecords, 0, &info));
      uint32_t ids[4];
      EXPECT_TRUE(object && ZKF_GetDBIndexRecords(object.get(), ids, std::size(ids)) == 0) << Z_GetLastError();
      EXPECT_EQ(info.recordCount, 0u);
      EXPECT_STREQ(ZKF_FindDBIndexCurrent(kept.get(), nullptr), "");
      for (const char* key; (key = ZKF_FindDBIndexNext(kept.get(), nullptr)) && *key;) walked.emplace_back(key);
      EXPECT_EQ(walked, expected);
    }
  }
}

// Where the key that a commit takes away was the last that the walk accepts, the walk ends at its next step: it goes
// back to no key before it, nor on to one that its rule refuses.
TEST_F(SearchBesideWriter, AWalkWhoseLastKeyACommitRemovesEnds) {
  ASSERT_TRUE(LoadBatch(0, 1));
  const std::string saved = temporary.PathOf("saved");
  CopyFolder(dir.path(), saved);
  const struct {
    const char* name;
    std::function<const char*(ZKS_INDEXDesc*)> find;
    const char* last;
    uint32_t record;  // The only record of `last`.
  } walks[] = {
      {"the tree's last key",
       [](ZKS_INDEXDesc* index) { return ZKF_FindDBIndexFirst(index, "", kFindPattern, nullptr); }, "u99", 99},
      {"a range's last key", [](ZKS_INDEXDesc* index) { return FindInRange(index, "u12", "u15", true); }, "u15", 15},
      {"an exact key", [](ZKS_INDEXDesc* index) { return ZKF_FindDBIndexFirst(index, "u16", kFindExact, nullptr); },
       "u16", 16},
  };
  for (const bool elsewhere : {true, false}) {
    for (const auto& [name, find, last, record] : walks) {
      SCOPED_TRACE(std::string(name) + (elsewhere ? ", removed by another process" : ", removed here"));
      CopyFolder(saved, dir.path());
      const IndexDescPtr kept = OpenSearch();
      ASSERT_EQ(WalkUpTo(kept.get(), find, last).back(), last);
      uint32_t id = record;
      ZKS_RemoveDBRec request = {.databaseID = 1, .idCount = 1, .ids = &id};
      const auto remove = [&] { return ZKF_RemoveDBRecords(&request, nullptr) == 1; };
      ASSERT_TRUE(elsewhere ? InAnotherProcess(remove) : remove());
      const IndexDescPtr opened = OpenSearch();  // Lets the kept search find another process's commit.
      EXPECT_STREQ(ZKF_FindDBIndexCurrent(kept.get(), nullptr), "");
      EXPECT_STREQ(ZKF_FindDBIndexNext(kept.get(), nullptr), "") << Z_GetLastError();
      EXPECT_STREQ(ZKF_FindDBIndexNext(kept.get(), nullptr), "");
    }
  }
}

// A step that fails on a read is taken again from the key that the walk gave last, even where a commit has taken that
// key away since, and the keys that the failed step passed over: the walk goes on from where it stood. So it is
// wherever the read fails: as the search follows another process's commit, finds its key again or steps, which here
// jumps past a range.
TEST_F(SearchBesideWriter, AStepThatFailedGoesOnPastTheKeysThatACommitRemovedSince) {
  ASSERT_TRUE(LoadBatch(0, 1));
  const std::string saved = temporary.PathOf("saved");
  CopyFolder(dir.path(), saved);
  const auto removeRecords = [](std::vector<uint32_t> ids) {  // Each the only record of its key.
    ZKS_RemoveDBRec request = {.databaseID = 1, .idCount = static_cast<uint32_t>(ids.size()), .ids = ids.data()};
    return ZKF_RemoveDBRecords(&request, nullptr) == std::ssize(ids);
  };
  const auto find = [](ZKS_INDEXDesc* index) { return FindInRange(index, "u15", "u3", false); };
  for (const bool elsewhere : {true, false}) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(elsewhere ? "removed by another process" : "removed here") + ", read " +
                   std::to_string(nth) + " failed");
      CopyFolder(saved, dir.path());
      const IndexDescPtr kept = OpenSearch();
      KeyWalk walked = WalkUpTo(kept.get(), find, "u15");
      ASSERT_EQ(walked.back(), "u15");
      ASSERT_TRUE(InAnotherProcess([&] { return removeRecords({50}); }));
      ASSERT_TRUE(OpenSearch());  // Lets the kept search find the commit.
      Z_SetReadCacheLimit(0);     // What the cache held is read again.
      Z_SetReadCacheLimit(Z_READ_CACHE_DEFAULT_LIMIT);
      Z_ArmFault(kFaultRead, nth, kFaultOnce);
      const char* const stepped = ZKF_FindDBIndexNext(kept.get(), nullptr);
      if (!Z_DisarmFault()) break;
      if (stepped && *stepped) walked.emplace_back(stepped);

      const auto removeStandingKeys = [&] { return removeRecords({15, 16}); };
      ASSERT_TRUE(elsewhere ? InAnotherProcess(removeStandingKeys) : removeStandingKeys());
      KeyWalk expected = {walked.begin(), std::ranges::find(walked, "u15") + 1};
      for (const std::string& key : WalkUpTo(OpenSearch().get(), find)) {
        if (key > expected.back()) expected.push_back(key);
      }
      ASSERT_GT(expected.size(), walked.size());
      for (const char* key; (key = ZKF_FindDBIndexNext(kept.get(), nullptr)) && *key;) walked.emplace_back(key);
      EXPECT_EQ(walked, expected) << Z_GetLastError();
    }
  }
}

// Whether the other process has told something, without waiting for it.
bool HasTold(const Turns& turns) {
  pollfd told = {.fd = turns.hear, .events = POLLIN};
  return poll(&told, 1, 0) == 1;
}

// What searches of this process met while another process wrote: every failure, and each way in which a walk or a
// lookup went wrong.
struct Findings {
  std::map<std::string, int> faults;
  int walks = 0;

  void Note(bool sound, const std::string& fault) { faults[fault] += !sound; }
};

// A walk of every key, each key's list read, as a host lists what an index holds. Keys that stood the whole time are
// all given, each once and in order, and every list ascends.
void CheckWalk(ZKS_INDEXDesc* index, const std::set<std::string>& standing, Findings& findings) {
  ++findings.walks;
  Z_ClearError();
  std::set<std::string> given;
  std::string last;
  const char* key = ZKF_FindDBIndexFirst(index, "", kFindPattern, nullptr);
  for (; key && *key; key = ZKF_FindDBIndexNext(index, nullptr)) {
    findings.Note(last < key, "a key out of order or given twice");
    last = key;
    given.insert(key);
    std::vector<uint32_t> ids;
    if (!ReadCurrentList(index, ids)) break;
    findings.Note(std::ranges::adjacent_find(ids, std::greater_equal()) == ids.end(), "a list out of order");
  }
  findings.Note(key && !*key, "a walk failed with " + std::to_string(Z_GetLastError()));
  findings.Note(std::ranges::includes(given, standing), "a standing key passed over");
}

// Lookups of keys whose lists never change.
void CheckLookups(ZKS_INDEXDesc* index, const KeyRecords& unchanging, Findings& findings) {
  for (const auto& [key, expected] : unchanging) {
    std::vector<uint32_t> ids;
    const char* const given = ZKF_FindDBIndexFirst(index, key.c_str(), kFindExact, nullptr);
    findings.Note(!given || *given, "a lookup missed its key");
    const bool found = given && *given && ReadCurrentList(index, ids);
    findings.Note(found || (given && !*given), "a lookup failed with " + std::to_string(Z_GetLastError()));
    findings.Note(!found || ids == expected, "a lookup found another list");
  }
}

// A process that loads batch after batch, updates and deletes records of each, and optimises the database now and
// then, which removes the keys of the records that went and puts new index files in the place of the old ones. Beside
// it a search kept open and searches opened anew walk every key and read every list, and look up keys that no change
// touches: none fails, none misses a key that stood all the while, and none gives a key twice.
TEST_F(SearchBesideWriter, SearchesBesideAWriterOfAnotherProcessNeitherFailNorMissAKey) {
  constexpr uint32_t kRounds = 150, kOptimisedEvery = 10;
  ASSERT_TRUE(LoadBatch(0, 1));
  const KeyRecords first = WalkOnce(OpenSearch().get()).lists;
  KeyRecords unchanging;
  for (const char* key : {"b0", "u1", "u7", "u60", "u120"}) unchanging[key] = first.at(key);
  std::set<std::string> standing;
  for (const auto& entry : first) standing.insert(entry.first);

  Peer writer([&](const Turns& reader) {
    for (uint32_t round = 1; round <= kRounds; ++round) {
      const uint32_t next = ZKF_GetDBDataMaxID(OpenRecords(1).get()) + 1;
      uint32_t changed = next + round % (kBatch - 1), deleted = next + kBatch - 1;
      char text[] = "changed all m5x";
      ZKS_DBColumn value = {.columnId = kColumn, .length = sizeof text, .data = text};
      ZKS_UpdateDBRec update = {.databaseID = 1, .idCount = 1, .ids = &changed, .columns = &value};
      ZKS_DeleteDBRec deletion = {1, 1, &deleted};
      const ZKS_OptimizeDB optimisation = {.databaseID = 1};
      if (!LoadBatch(round + 1, next) || ZKF_UpdateDBRecords(&update, &report, 1, 0) != 1 ||
          ZKF_DeleteDBRecords(&deletion, 1, 0, nullptr) != 1 ||
          (round % kOptimisedEvery == 0 && !ZKF_OptimizeDB(&optimisation))) {
        return false;
      }
    }
    return reader.Tell(true);
  });
  const IndexDescPtr kept = OpenSearch();
  ASSERT_TRUE(kept) << Z_GetLastError();
  Findings findings;
  while (!HasTold(writer.turns)) {
    const IndexDescPtr fresh = OpenSearch();
    findings.Note(fresh != nullptr, "an opening failed with " + std::to_string(Z_GetLastError()));
    for (ZKS_INDEXDesc* index : {fresh.get(), kept.get()}) {
      if (!index) continue;
      CheckWalk(index, standing, findings);
      CheckLookups(index, unchanging, findings);
    }
  }
  EXPECT_TRUE(writer.turns.Hear() && writer.Finished());
  EXPECT_GE(findings.walks, 2);
  std::erase_if(findings.faults, [](const auto& fault) { return fault.second == 0; });
  EXPECT_THAT(findings.faults, testing::IsEmpty()) << findings.walks << " walks";
}

}  // namespace
}  // namespace qmv::test
