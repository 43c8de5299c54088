// The load error and loaded-ID files, in a temporary folder that other hosts and users share.
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/engine.h"
#include "foundation/errors.h"

namespace qmv::test {
namespace {

// `count` records with unique names, of which the ones at `doubled` (counted from 0) repeat the name before them and
// are rejected. The loaded-ID file is to hold what the result says.
struct Input {
  std::string text;
  std::vector<uint32_t> loadedIDs;

  Input(uint32_t count, std::initializer_list<uint32_t> doubled) {
    uint32_t stored = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const bool isDouble = std::ranges::find(doubled, i) != doubled.end();
      text += "<REC>\n<name>=n" + std::to_string(isDouble ? i - 1 : i) + "\n";
      loadedIDs.push_back(isDouble ? 0 : ++stored);
    }
  }
};

struct HostInFolder : Engine {
  // Others may write beside it in `folder`.
  explicit HostInFolder(const std::string& folder) {
    setenv("TMPDIR", folder.c_str(), 1);
    Define().AddColumn("name", "CHAR", 20).indexAtLoad = 1;
    EXPECT_TRUE(Create());
  }

  // Whether the load succeeds with the counts that `input` gives.
  bool Loads(const Input& input, size_t rejected, ZKS_LoadDBRec request = {}) {
    request.listsLoadedIDs = 1;
    EXPECT_EQ(Load(input.text, "", request), input.loadedIDs.size() - rejected);
    EXPECT_EQ(report.failedCount, rejected);
    EXPECT_EQ(report.errorCode, 0u);
    return !testing::Test::HasFailure();
  }

  // Whether the report's files hold the load's own records, and all of them.
  bool HasItsOwnFiles(const Input& input, size_t rejected) const {
    EXPECT_EQ(RejectionCodes(), std::vector<int>(rejected, kErrDuplicateKey));
    EXPECT_EQ(LoadedIDs(), input.loadedIDs);
    return !testing::Test::HasFailure();
  }
};

// A report's path holds the temporary folder and the file's name. In a folder of 79 bytes or more a run fails at the
// first file that it would write, and stores nothing of its batch.
TEST(ReportFiles, NeedATemporaryFolderOfFewerThan79Bytes) {
  const TempDir shared;
  if (shared.path().size() + 2 > 78) GTEST_SKIP() << "the temporary folder is too long for the case that fits";
  for (const size_t length : {78u, 79u}) {
    SCOPED_TRACE(length);
    const std::string folder = shared.PathOf(std::string(length - shared.path().size() - 1, 'f'));
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    HostInFolder host(folder);
    const bool fits = length < 79;
    EXPECT_EQ(host.Load(Input(3, {1}).text, "", {.listsLoadedIDs = 1}), fits ? 2 : 0);
    EXPECT_EQ(host.report.errorCode, fits ? 0u : uint32_t{kErrPathTooLong});
    EXPECT_EQ(ZKF_CountDBRecords(1, nullptr), fits ? 2 : 0);
  }
}

// Two hosts, each with a database 1 of its own, load under load number 1 at the same moment. Each loads enough for
// its loaded-ID file to grow in two blocks, and a number of rejections of its own.
TEST(ReportFiles, TwoHostsLoadingAtOnceKeepTheirOwn) {
  const TempDir shared;
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild) | pipe(toParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  const bool isChild = child == 0;
  // Each side keeps the ends it uses, so that a side that has died ends the other's wait.
  const int in = isChild ? toChild[0] : toParent[0], out = isChild ? toParent[1] : toChild[1];
  close(isChild ? toChild[1] : toParent[1]);
  close(isChild ? toParent[0] : toChild[0]);
  // Each side goes on once the other has come this far.
  const auto meet = [&] {
    char sign = 'x';
    return write(out, &sign, 1) == 1 && read(in, &sign, 1) == 1;
  };

  bool succeeded = false;
  {
    HostInFolder host(shared.path());
    const Input input = isChild ? Input(11'000, {10, 5000}) : Input(12'000, {7000});
    const size_t rejected = isChild ? 2 : 1;
    if (meet()) {
      const bool loaded = host.Loads(input, rejected);
      // The other's load may still write; the files are checked once both have ended.
      succeeded = meet() && loaded && host.HasItsOwnFiles(input, rejected);
    }
  }
  if (isChild) _exit(succeeded ? 0 : 1);
  EXPECT_TRUE(succeeded);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other host's files";
}

// Another user of the folder lays links where the files are to be: to a file of the load's user, and to a path where
// nothing is yet.
TEST(ReportFiles, ALinkUnderTheirNameIsNotWrittenThrough) {
  const TempDir shared, elsewhere;
  const std::string victim = elsewhere.Write("victim", "kept");
  ASSERT_EQ(symlink(victim.c_str(), (shared.PathOf("LD1.1.RID")).c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.PathOf("made").c_str(), (shared.PathOf("LD1.1.ERR")).c_str()), 0);

  HostInFolder host(shared.path());
  const Input input(3, {1});
  EXPECT_TRUE(host.Loads(input, 1) && host.HasItsOwnFiles(input, 1));
  EXPECT_EQ(host.report.loadedIDFile, shared.PathOf("LD1.1-2.RID"));
  EXPECT_EQ(host.report.errorFile, shared.PathOf("LD1.1-2.ERR"));
  EXPECT_EQ(ReadFile(victim), "kept");
  EXPECT_EQ(elsewhere.List(), std::vector<std::string>{"victim"});
}

// Once the files are made, another user of a folder that lacks the sticky bit moves them aside and puts links under
// their names, while the host prepares the next part of its input: a hard link to one file of the load's user, a
// symbolic one to another. The rest of the load writes on into the files that it made, and the links stay as they were.
TEST(ReportFiles, WhatIsPutUnderTheirNamesLaterIsNotWrittenThrough) {
  const TempDir shared, elsewhere;
  HostInFolder host(shared.path());
  struct Swap {
    HostInFolder& host;
    std::string hardVictim, softVictim;
    std::string movedErrors = {}, movedIDs = {};
    int calls = 0;

    static std::string PutLinkOver(const char* name, const std::string& target, bool isHard) {
      const std::string moved = std::string(name) + ".moved";
      EXPECT_EQ(rename(name, moved.c_str()), 0);
      EXPECT_EQ(isHard ? link(target.c_str(), name) : symlink(target.c_str(), name), 0);
      return moved;
    }
    static int MoreInput(uint64_t context, ZKS_LoadDBRec*) {
      Swap& swap = *reinterpret_cast<Swap*>(context);
      if (++swap.calls == 2) {
        swap.movedErrors = PutLinkOver(swap.host.report.errorFile, swap.hardVictim, true);
        swap.movedIDs = PutLinkOver(swap.host.report.loadedIDFile, swap.softVictim, false);
      }
      return swap.calls == 1 ? 3 : 100;
    }
  } swap = {host, elsewhere.Write("hard", "kept"), elsewhere.Write("soft", "kept")};

  const Input input(6, {1, 4});
  const ZKS_LoadDBRec request = {.moreInput = Swap::MoreInput, .moreInputContext = reinterpret_cast<uintptr_t>(&swap)};
  EXPECT_TRUE(host.Loads(input, 2, request));
  ASSERT_EQ(swap.calls, 2);
  EXPECT_EQ(ReadFile(swap.hardVictim), "kept");
  EXPECT_EQ(ReadFile(swap.softVictim), "kept");
  // Where the files that the load made lie now.
  SetFieldText(host.report.errorFile, swap.movedErrors);
  SetFieldText(host.report.loadedIDFile, swap.movedIDs);
  EXPECT_TRUE(host.HasItsOwnFiles(input, 2));
}

}  // namespace
}  // namespace qmv::test
