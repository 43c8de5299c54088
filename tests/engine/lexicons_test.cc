// Lexicons as a host lives with them: edits that are killed or fail at any write, a reader in another process or
// thread beside the editor, and a damaged file among good ones at start-up.

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zunkit/error.h>
#include <gmock/gmock.h>
#include <qmvkernel/errors.h>
#include <qmvkernel/maintenance.h>
#include <zunkit/fault.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "fixtures/lexicons.h"
#include "fixtures/other_process.h"
#include "fixtures/texts.h"
#include "kit/owned.h"

namespace qmv::test {
namespace {

using Lines = Lexicons::Lines;
using Handle = std::unique_ptr<ZKS_LexiconHandle, Closer<ZKF_CloseLexicon>>;

// Every word of a lexicon as its handle lists them, or the error that kept it from opening.
Lines WordsOf(const ZKS_DatabaseDict& lexicon) {
  const Handle handle(ZKF_OpenLexicon(lexicon.dbName, ""));
  if (!handle) return {"error " + std::to_string(Z_GetLastError())};
  Lines words;
  for (const char* word = ZKF_FindLexiconFirst(handle.get(), "%"); word; word = ZKF_FindLexiconNext(handle.get()))
    words.emplace_back(word);
  return words;
}

// What a host sees of a lexicon: its words, and the count of its file's lines, which must agree.
Lines Observe(const ZKS_DatabaseDict& lexicon) {
  Lines words = WordsOf(lexicon);
  if (ZKF_CountLexicon(&lexicon) != static_cast<int32_t>(words.size())) words.emplace_back("miscounted");
  return words;
}

bool Edit(const ZKS_DatabaseDict& lexicon, const Lines& added, const Lines& deleted) {
  const Handle handle(ZKF_OpenLexicon(lexicon.dbName, ""));
  bool edited = handle != nullptr;
  for (const std::string& word : added) edited = edited && ZKF_AddLexiconWord(handle.get(), word.c_str());
  for (const std::string& word : deleted) edited = edited && ZKF_DeleteLexiconWord(handle.get(), word.c_str());
  return edited && ZKF_FlushLexicon(handle.get());
}

// The calls through which a host changes a lexicon's words, each on a lexicon of its own.
class LexiconChanges : public testing::Test {
 protected:
  struct Change {
    const char* name;
    uint32_t dbType;
    std::function<bool(const ZKS_DatabaseDict&)> call;
    Lines after;
  };

  // A lexicon of `dbType` with its words before the change.
  const ZKS_DatabaseDict& Before(uint32_t dbType) {
    const bool isEntity = dbType == kDBTypeEntity;
    return host.databases.at(lexicons.Add(dbType, isEntity ? Lines{"甲乙 丙", "丙丁"} : Lines{"gone", "keep", "和平"}))
        .dict;
  }

  std::vector<std::string> FilesOtherThanLexicons() {
    std::vector<std::string> files = lexicons.dir().List();
    std::erase_if(files, [&](const std::string& name) {
      return name == "source.txt" || std::ranges::any_of(host.databases, [&](const auto& database) {
               return lexicons.PathOf(database.first) == lexicons.dir().PathOf(name);
             });
    });
    return files;
  }

  // Replaces the lexicon's words through a source text.
  bool Create(const ZKS_DatabaseDict& lexicon, const Lines& lines) {
    return ZKF_CreateLexicon(lexicon.dbId, lexicons.WriteSource(lines).c_str(), 0, nullptr, kCharsetUTF8) >= 0;
  }

  host::MemoryHost host;
  Lexicons lexicons{host};
  const std::vector<Change> changes = {
      {"edit a custom dictionary", kDBTypeCustom,
       [](const auto& lexicon) { return Edit(lexicon, {"new", "平等"}, {"gone"}); }, {"keep", "new", "和平", "平等"}},
      {"edit a segment dictionary", kDBTypeSegment,
       [](const auto& lexicon) { return Edit(lexicon, {"平等"}, {"和平", "gone"}); }, {"keep", "平等"}},
      {"edit an entity dictionary", kDBTypeEntity,
       [](const auto& lexicon) { return Edit(lexicon, {"北京 大学"}, {"丙丁"}); }, {"北京 大学", "甲乙 丙"}},
      {"append to a stop dictionary", kDBTypeStop,
       [&](const auto& lexicon) {
         return ZKF_AppendLexicon(lexicon.dbId, lexicons.WriteSource({"new", "keep"}).c_str(), kCharsetUTF8,
                                  nullptr) >= 0;
       },
       {"gone", "keep", "new", "和平"}},
      {"create a custom dictionary anew", kDBTypeCustom,
       [&](const auto& lexicon) { return Create(lexicon, {"new", "keep"}); }, {"keep", "new"}},
      {"give a segment dictionary another character set", kDBTypeSegment,
       [](const auto& lexicon) {
         const ZKS_AlterDB request = {.databaseID = lexicon.dbId, .charset = kCharsetGB18030, .charsetChanges = 1};
         return ZKF_AlterDB(&request) != 0;
       },
       {"gone", "keep", InCharset("和平", kCharsetGB18030)}},
  };
};

// Whether a child that runs `call` is killed at its n-th write; false when the call runs through.
bool KilledAtWrite(uint64_t nth, const std::function<bool()>& call) {
  const pid_t child = fork();
  if (child == 0) {
    Z_ArmFault(kFaultWrite | kFaultFlush | kFaultRename, nth, kFaultExit);
    _exit(call() ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kFaultExitStatus)) << status;
  return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

// Wherever the change is killed, the lexicon opens with all its old words or all its new ones, in a fresh process as
// in this one, and the change can be made again.
TEST_F(LexiconChanges, AKilledChangeLeavesTheOldWordsOrTheNew) {
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const ZKS_DatabaseDict& lexicon = Before(change.dbType);
    const std::string path = lexicons.PathOf(lexicon.dbId);
    const std::string saved = ReadFile(path);
    const Lines before = Observe(lexicon);
    uint64_t nth = 1;
    for (; KilledAtWrite(nth, [&] { return change.call(lexicon); }); ++nth) {
      SCOPED_TRACE("killed at write " + std::to_string(nth));
      const Lines seen = Observe(lexicon);
      ASSERT_TRUE(seen == before || seen == change.after) << testing::PrintToString(seen);
      ASSERT_TRUE(InAnotherProcess([&] { return Observe(lexicon) == seen; }));
      ASSERT_TRUE(InAnotherProcess([&] { return change.call(lexicon) && Observe(lexicon) == change.after; }));
      WriteFile(path, saved);
    }
    EXPECT_GT(nth, 2u);
    EXPECT_EQ(Observe(lexicon), change.after);
    // What the kills left bears the lexicon's name, and goes with the lexicon.
    const std::string name = std::filesystem::path(path).filename();
    EXPECT_THAT(FilesOtherThanLexicons(), testing::Each(testing::AllOf(testing::StartsWith(name + '.'),
                                                                         testing::EndsWith(".TMP"))));
    EXPECT_TRUE(ZKF_RemoveDB(lexicon.dbId));
    EXPECT_THAT(FilesOtherThanLexicons(), testing::IsEmpty());
  }
}

// A write that fails, once or from then on, fails the change, which then leaves every word as it was; with the fault
// gone the same change succeeds.
TEST_F(LexiconChanges, AFailedWriteIsToldAndLosesNoWord) {
  for (const int action : {kFaultOnce, kFaultFromThenOn}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(testing::Message() << change.name << (action == kFaultOnce ? " once" : " from then on"));
      const ZKS_DatabaseDict& lexicon = Before(change.dbType);
      const Lines before = Observe(lexicon);
      uint64_t nth = 1;
      for (;; ++nth) {
        Z_ArmFault(kFaultWrite | kFaultFlush | kFaultRename, nth, action);
        const bool changed = change.call(lexicon);
        const bool struck = Z_DisarmFault() != 0;
        if (!struck) break;
        ASSERT_FALSE(changed) << nth;
        ASSERT_EQ(Observe(lexicon), before) << nth;
      }
      EXPECT_GT(nth, 1u);
      EXPECT_EQ(Observe(lexicon), change.after);
    }
  }
}

}  // namespace
}  // namespace qmv::test
