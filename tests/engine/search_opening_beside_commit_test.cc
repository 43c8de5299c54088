#include <sys/wait.h>
#include <unistd.h>
#include <zunkit/fault.h>
#include <zunkit/file.h>

#include <qmvkernel/editing.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <utility>

#include "fixtures/life.h"

namespace qmv::test {
namespace {

constexpr uint32_t kColumn = 1;
// Records of the first load, whose keys fit the tree's root, and of the second, for which the tree grows a level.
constexpr uint32_t kFirst = 40;
constexpr uint32_t kSecond = 600;
// Records of each of two loads: the first fills leaves under a root, the second splits every one of them, and the save
// writes its pages in several writes.
constexpr uint32_t kLeaves = 2000;

// What a reader in a process of its own tells: it read as it should, and whether it let the writer go on meanwhile;
// or that the writer ended before the reader's turn came.
enum Outcome : int { kReadAndLetGo = 0, kFailed = 1, kReadBeside = 2, kWriterEnded = 3 };

// The word of record `id` alone; the words of one load lie between those of the other, since the factor and the
// modulus are prime to each other.
std::string WordOf(uint32_t id) { return "u" + std::to_string(10000 + id * 7919 % 10007); }

// Runs `read` in a child process, which starts with an empty read cache; its outcome.
Outcome InReader(const std::function<Outcome()>& read) {
  const pid_t child = fork();
  if (child == 0) {
    Outcome outcome = kFailed;
    const bool passed = SucceedsWithoutFailure([&] { return (outcome = read()) != kFailed; });
    _exit(passed ? outcome : kFailed);
  }
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return kFailed;
  return static_cast<Outcome>(WEXITSTATUS(status));
}

// A text index, searched in this process while another process commits a load to it.
struct SearchOpenedBesideACommit : Engine, testing::Test {
  SearchOpenedBesideACommit() {
    Define().AddColumn("body", "DOCUMENT");
    EXPECT_TRUE(Create());
  }

  // Each record has a word of its own, and one that every record holds, whose list lies in the postings file.
  bool LoadRecords(uint32_t first, uint32_t count) {
    std::string input;
    for (uint32_t id = first; id < first + count; ++id) input += "<REC>\n<body>=all " + WordOf(id) + "\n";
    return Load(input) == static_cast<int32_t>(count);
  }
};

std::vector<uint32_t> IDsUpTo(uint32_t last) {
  std::vector<uint32_t> ids(last);
  std::iota(ids.begin(), ids.end(), 1);
  return ids;
}

IndexDescPtr OpenSearch() { return IndexDescPtr(ZKF_OpenDBIndex(1, kColumn, nullptr, nullptr, 0)); }

// Of the words of records 1 to `last`, those that the search does not find.
uint32_t WordsMissed(ZKS_INDEXDesc* search, uint32_t last) {
  uint32_t missed = 0;
  for (uint32_t id = 1; id <= last; ++id) {
    const char* found = ZKF_FindDBIndexFirst(search, WordOf(id).c_str(), kFindExact, nullptr);
    missed += !found || WordOf(id) != found;
  }
  return missed;
}

// A load of another process stopped before each of its writes while a search opens in a process that has not read the
// index before, and so has no stamp of its files in its read cache: the save rewrites key pages in place, may give
// the tree a new root, and writes the headers last. The search, which asks the host whether to stop as it waits for
// the save, finds every word of the first load, and the word of every record with the records of one load or of both.
TEST_F(SearchOpenedBesideACommit, AFreshSearchFindsEveryKeyThatStoodAllAlong) {
  ASSERT_TRUE(LoadRecords(1, kFirst));
  const std::string saved = temporary.PathOf("saved");
  CopyFolder(dir.path(), saved);

  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("stopped before write " + std::to_string(nth));
    CopyFolder(saved, dir.path());
    Peer writer = PausedWriter(kFaultWrite, nth, [&] { return LoadRecords(kFirst + 1, kSecond); });
    if (!writer.turns.Hear()) {
      EXPECT_TRUE(writer.Finished());
      break;
    }
    const Outcome outcome = InReader([&] {
      bool letGo = false;
      host.interrupt = [&](int) { return !(std::exchange(letGo, true) || writer.turns.Tell(true)); };
      const IndexDescPtr search = OpenSearch();
      EXPECT_TRUE(search) << Z_GetLastError();
      const uint32_t missed = search ? WordsMissed(search.get(), kFirst) : 0;
      std::vector<uint32_t> all;
      EXPECT_TRUE(search && ZKF_FindDBIndexFirst(search.get(), "all", kFindExact, nullptr) &&
                  ReadCurrentList(search.get(), all));
      EXPECT_EQ(missed, 0u) << "of " << kFirst;
      EXPECT_THAT(all, testing::AnyOf(IDsUpTo(kFirst), IDsUpTo(kFirst + kSecond)));
      return letGo ? kReadAndLetGo : kReadBeside;
    });
    EXPECT_NE(outcome, kFailed);
    EXPECT_TRUE((outcome == kReadAndLetGo || writer.turns.Tell(true)) && writer.Finished());
  }
}

// A search opens in a process that has not read the index before, just before a load of another process begins; its
// first call comes when the load has made each of its writes in turn, and is stopped before the next. Its opening read
// the tree as it was. The save writes the lists and the postings file's header, then the key pages in place (a split
// leaf keeps its upper half, the lower moves to a new page) over several writes, and the key file's header last. The
// first call's look at the headers finds the postings file's stamp moved and reads the tree again, amid the save: the
// call then waits the save out and reads the tree as it left it, as a find does that meets the save, and so finds the
// first word of the first load, which lies in a leaf's lower half.
TEST_F(SearchOpenedBesideACommit, AFirstCallAmidASaveBegunAfterTheOpeningFindsEveryKeyThatStoodAllAlong) {
  ASSERT_TRUE(LoadRecords(1, kLeaves));
  std::string lowest = WordOf(1);
  for (uint32_t id = 2; id <= kLeaves; ++id) lowest = std::min(lowest, WordOf(id));
  const std::string saved = temporary.PathOf("saved");
  CopyFolder(dir.path(), saved);

  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("the first call before write " + std::to_string(nth) + " after the first");
    CopyFolder(saved, dir.path());
    Peer writer = PausedWriter(
        kFaultWrite, 1, [&] { return LoadRecords(kLeaves + 1, kLeaves); }, nth);
    ASSERT_TRUE(writer.turns.Hear());
    const Outcome outcome = InReader([&] {
      const IndexDescPtr search = OpenSearch();
      EXPECT_TRUE(search) << Z_GetLastError();
      if (!search || !writer.turns.Tell(true)) return kFailed;
      if (!writer.turns.Hear()) return kWriterEnded;
      bool letGo = false;
      host.interrupt = [&](int) { return !(std::exchange(letGo, true) || writer.turns.Tell(true)); };
      const char* found = ZKF_FindDBIndexFirst(search.get(), lowest.c_str(), kFindExact, nullptr);
      EXPECT_TRUE(found && found == lowest) << lowest << " gave " << (found ? found : "a failure");
      EXPECT_EQ(WordsMissed(search.get(), kLeaves), 0u) << "of " << kLeaves;
      return letGo ? kReadAndLetGo : kReadBeside;
    });
    EXPECT_NE(outcome, kFailed);
    if (outcome == kWriterEnded) {
      EXPECT_TRUE(writer.Finished());
      break;
    }
    EXPECT_TRUE((outcome == kReadAndLetGo || writer.turns.Tell(true)) && writer.Finished());
  }
}

// A name index searched in this process while other processes load records and remove them.
struct NamesBesideARemoval : Engine, testing::Test {
  NamesBesideARemoval() {
    Define().AddColumn("name", "CHAR", 20).indexAtLoad = 1;
    EXPECT_TRUE(Create());
  }

  bool LoadNames(uint32_t first, uint32_t count) {
    std::string input;
    for (uint32_t id = first; id < first + count; ++id) input += "<REC>\n<name>=" + WordOf(id) + "\n";
    return Load(input) == static_cast<int32_t>(count);
  }
};

// A search stands on a key when another process commits a load, which this process finds as it opens another search;
// at its next call the search reads the index again and finds its key anew. A removal of most records by another
// process commits before each read of that call in turn: it frees leaves that the upper pages read before it still
// lead to, the search's key's among them. The read that finds the removal meets a commit, not damage: the call reads
// the index again as the removal left it and finds a key that stood all along.
TEST_F(NamesBesideARemoval, ASearchThatFindsItsKeyAgainAmidACommitFollowsThatCommitToo) {
  ASSERT_TRUE(LoadNames(1, kLeaves));
  const std::string saved = temporary.PathOf("saved");
  CopyFolder(dir.path(), saved);
  const auto removeAllButTwo = [] {
    std::vector<uint32_t> ids(kLeaves - 2);
    std::iota(ids.begin(), ids.end(), 3);
    ZKS_RemoveDBRec request = {.databaseID = 1, .idCount = static_cast<uint32_t>(ids.size()), .ids = ids.data()};
    return ZKF_RemoveDBRecords(&request, nullptr) == std::ssize(ids);
  };

  uint64_t nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("removed before read " + std::to_string(nth));
    CopyFolder(saved, dir.path());
    const IndexDescPtr search = OpenSearch();
    const char* stood = search ? ZKF_FindDBIndexFirst(search.get(), WordOf(3).c_str(), kFindExact, nullptr) : nullptr;
    ASSERT_TRUE(stood && stood == WordOf(3)) << Z_GetLastError();
    ASSERT_TRUE(InAnotherProcess([&] { return LoadNames(kLeaves + 1, 1); }));
    ASSERT_TRUE(OpenSearch());  // Finds the load, which the kept search follows at its next call.
    Z_SetReadCacheLimit(0);     // That call reads its pages from the files, where the removal meets them.
    Z_SetReadCacheLimit(Z_READ_CACHE_DEFAULT_LIMIT);
    Peer remover([&](const Turns& turns) { return turns.Hear() && removeAllButTwo() && turns.Tell(true); });
    Z_SetFaultPause(WaitForTurn, &remover.turns);
    Z_ArmFault(kFaultRead, nth, kFaultPause);
    const char* found = ZKF_FindDBIndexFirst(search.get(), WordOf(1).c_str(), kFindExact, nullptr);
    const bool removedAmid = Z_DisarmFault() != 0;
    EXPECT_TRUE(found && found == WordOf(1)) << (found ? found : "a failure ") << Z_GetLastError();
    if (!removedAmid) break;
    EXPECT_TRUE(remover.Finished());
  }
  EXPECT_GT(nth, 2u);
}

}  // namespace
}  // namespace qmv::test
