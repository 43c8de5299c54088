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

  // Whether the load reports its own records in files of its own.
  bool LoadsIntoItsOwnFiles(const Input& input, size_t rejected) {
    const int32_t loaded = Load(input.text, "", {.listsLoadedIDs = 1});
    EXPECT_EQ(loaded, input.loadedIDs.size() - rejected);
    EXPECT_EQ(RejectionCodes(), std::vector<int>(rejected, kErrDuplicateKey));
    EXPECT_EQ(LoadedIDs(), input.loadedIDs);
    return !testing::Test::HasFailure();
  }
};

// Two hosts, each with a database 1 of its own, load under load number 1 at the same moment. Each loads enough for
// its loaded-ID file to grow in two blocks, and a number of rejections of its own.
TEST(ReportFiles, TwoHostsLoadingAtOnceKeepTheirOwn) {
  const TempDir shared;
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild) | pipe(toParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  const bool isChild = child == 0;
  // Each side goes on once the other has come this far.
  const auto meet = [&] {
    char sign = 'x';
    return write(isChild ? toParent[1] : toChild[1], &sign, 1) == 1 &&
           read(isChild ? toChild[0] : toParent[0], &sign, 1) == 1;
  };

  bool succeeded = false;
  {
    HostInFolder host(shared.path());
    const Input input = isChild ? Input(11'000, {10, 5000}) : Input(12'000, {7000});
    if (meet()) {
      const bool loaded = host.LoadsIntoItsOwnFiles(input, isChild ? 2 : 1);
      // The other's load may still write; the files are checked once both have ended.
      succeeded = meet() && loaded;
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
  EXPECT_TRUE(host.LoadsIntoItsOwnFiles(Input(3, {1}), 1));
  EXPECT_EQ(host.report.loadedIDFile, shared.PathOf("LD1.1-2.RID"));
  EXPECT_EQ(host.report.errorFile, shared.PathOf("LD1.1-2.ERR"));
  EXPECT_EQ(ReadFile(victim), "kept");
  EXPECT_EQ(elsewhere.List(), std::vector<std::string>{"victim"});
}

}  // namespace
}  // namespace qmv::test
