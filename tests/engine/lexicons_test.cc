// Lexicons as a host lives with them: edits that are killed or fail at any write, a reader in another process or
// thread beside the editor, and a damaged file among good ones at start-up.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <qmvkernel/errors.h>
#include <qmvkernel/maintenance.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zunkit/error.h>
#include <zunkit/fault.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "fixtures/lexicons.h"
#include "fixtures/other_process.h"
#include "fixtures/texts.h"
#include "kit/owned.h"

namespace qmv::test {
namespace {

using Lines = Lexicons::Lines;
using Handle = std::unique_ptr<ZKS_LexiconHandle, Closer<ZKF_CloseLexicon>>;

// What the writing of a lexicon's new file counts as its writes; the sync of its folder comes after.
constexpr uint32_t kWrites = kFaultWrite | kFaultFlush | kFaultRename;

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
  using Call = std::function<bool(const ZKS_DatabaseDict&)>;
  struct Change {
    const char* name;
    uint32_t dbType;
    Call call;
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

  static Call Edits(const Lines& added, const Lines& deleted) {
    return [=](const ZKS_DatabaseDict& lexicon) { return Edit(lexicon, added, deleted); };
  }
  Call Appends(const Lines& lines) {
    return [=, this](const ZKS_DatabaseDict& lexicon) {
      return ZKF_AppendLexicon(lexicon.dbId, lexicons.WriteSource(lines).c_str(), kCharsetUTF8, nullptr) >= 0;
    };
  }
  // Replaces the lexicon's words.
  Call Creates(const Lines& lines) {
    return [=, this](const ZKS_DatabaseDict& lexicon) {
      return ZKF_CreateLexicon(lexicon.dbId, lexicons.WriteSource(lines).c_str(), 0, nullptr, kCharsetUTF8) >= 0;
    };
  }
  static Call Translates(uint32_t charset) {
    return [=](const ZKS_DatabaseDict& lexicon) {
      const ZKS_AlterDB request = {.databaseID = lexicon.dbId, .charset = charset, .charsetChanges = 1};
      return ZKF_AlterDB(&request) != 0;
    };
  }

  host::MemoryHost host;
  Lexicons lexicons{host};
  const std::vector<Change> changes = {
      {"edit a custom dictionary", kDBTypeCustom, Edits({"new", "平等"}, {"gone"}), {"keep", "new", "和平", "平等"}},
      {"edit a segment dictionary", kDBTypeSegment, Edits({"平等"}, {"和平", "gone"}), {"keep", "平等"}},
      {"edit an entity dictionary", kDBTypeEntity, Edits({"北京 大学"}, {"丙丁"}), {"北京 大学", "甲乙 丙"}},
      {"append to a stop dictionary", kDBTypeStop, Appends({"new", "keep"}), {"gone", "keep", "new", "和平"}},
      {"create a custom dictionary anew", kDBTypeCustom, Creates({"new", "keep"}), {"keep", "new"}},
      {"give a segment dictionary another character set",
       kDBTypeSegment,
       Translates(kCharsetGB18030),
       {"gone", "keep", InCharset("和平", kCharsetGB18030)}},
  };
};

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
    const auto call = [&] { return change.call(lexicon); };
    for (; KilledAtWrite(nth, call, kWrites | kFaultFolderSync); ++nth) {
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
    EXPECT_THAT(FilesOtherThanLexicons(),
                testing::Each(testing::AllOf(testing::StartsWith(name + '.'), testing::EndsWith(".TMP"))));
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
        Z_ArmFault(kWrites, nth, action);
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

// A handle flushed after another process made a change, removed the lexicon or moved it, is refused, and what the
// other saved stays as it was.
TEST_F(LexiconChanges, AFlushAfterAnotherChangeIsRefusedAndLosesNone) {
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const ZKS_DatabaseDict& lexicon = Before(change.dbType);
    const Handle handle(ZKF_OpenLexicon(lexicon.dbName, ""));
    ASSERT_TRUE(ZKF_AddLexiconWord(handle.get(), change.dbType == kDBTypeEntity ? "天津 大学" : "here"));
    ASSERT_TRUE(InAnotherProcess([&] { return change.call(lexicon); }));
    EXPECT_FALSE(ZKF_FlushLexicon(handle.get()));
    EXPECT_EQ(Z_GetLastError(), kErrLexiconChanged);
    EXPECT_EQ(Observe(lexicon), change.after);
    EXPECT_TRUE(ZKF_RemoveDB(lexicon.dbId));
  }
  // Nor does a flush bring back the file of a lexicon that is gone, where nobody would look for its words.
  const TempDir elsewhere;
  const std::vector<std::pair<const char*, Call>> departures = {
      {"removed", [](const ZKS_DatabaseDict& lexicon) { return ZKF_RemoveDB(lexicon.dbId) != 0; }},
      {"moved",
       [&](const ZKS_DatabaseDict& lexicon) {
         const ZKS_AlterDB request = {
             .databaseID = lexicon.dbId, .dataPath = elsewhere.path().c_str(), .pathChanges = 1};
         return ZKF_AlterDB(&request) != 0;
       }},
  };
  for (const auto& [name, departs] : departures) {
    SCOPED_TRACE(name);
    const ZKS_DatabaseDict& lexicon = Before(kDBTypeCustom);
    const Handle handle(ZKF_OpenLexicon(lexicon.dbName, ""));
    ASSERT_TRUE(ZKF_AddLexiconWord(handle.get(), "here"));
    ASSERT_TRUE(InAnotherProcess([&] { return departs(lexicon); }));
    EXPECT_FALSE(ZKF_FlushLexicon(handle.get()));
    EXPECT_EQ(Z_GetLastError(), kErrLexiconChanged);
    EXPECT_FALSE(std::filesystem::exists(lexicons.PathOf(lexicon.dbId)));
  }
  EXPECT_THAT(FilesOtherThanLexicons(), testing::IsEmpty());
}

// A folder whose new name cannot be brought to the disk fails the change, which leaves the new words in place, and
// readable; the change can be made again, and a handle can flush again.
TEST_F(LexiconChanges, AFailedFolderSyncIsToldAndLeavesTheLexiconReadable) {
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const ZKS_DatabaseDict& lexicon = Before(change.dbType);
    Z_ArmFault(kFaultFolderSync, 1, kFaultOnce);
    EXPECT_FALSE(change.call(lexicon));
    EXPECT_TRUE(Z_DisarmFault());
    EXPECT_EQ(Observe(lexicon), change.after);
    EXPECT_TRUE(change.call(lexicon));
    EXPECT_EQ(Observe(lexicon), change.after);
  }
  const ZKS_DatabaseDict& lexicon = Before(kDBTypeCustom);
  const Handle handle(ZKF_OpenLexicon(lexicon.dbName, ""));
  ASSERT_TRUE(ZKF_AddLexiconWord(handle.get(), "here"));
  Z_ArmFault(kFaultFolderSync, 1, kFaultOnce);
  EXPECT_FALSE(ZKF_FlushLexicon(handle.get()));
  EXPECT_TRUE(Z_DisarmFault());
  EXPECT_TRUE(ZKF_FlushLexicon(handle.get()));
  EXPECT_EQ(Observe(lexicon), (Lines{"gone", "here", "keep", "和平"}));
}

// --- Editors beside each other ---

// Two editors of one lexicon, each with a handle that it opened before either flushed.
class TwoEditors : public testing::Test {
 protected:
  Handle OpenWith(const char* word) {
    Handle handle(ZKF_OpenLexicon(lexicon.dbName, ""));
    EXPECT_TRUE(ZKF_AddLexiconWord(handle.get(), word));
    return handle;
  }

  host::MemoryHost host;
  Lexicons lexicons{host};
  const ZKS_DatabaseDict& lexicon = host.databases.at(lexicons.Add(kDBTypeCustom, {"old"})).dict;
};

bool IsRefusedAsChanged(HZLEXIC handle) { return !ZKF_FlushLexicon(handle) && Z_GetLastError() == kErrLexiconChanged; }

// Whichever flushes second is told that the lexicon changed, and writes nothing; opened again, it makes its change.
TEST_F(TwoEditors, TheSecondFlushIsRefusedInOneProcess) {
  for (const bool firstFlushesFirst : {true, false}) {
    SCOPED_TRACE(firstFlushesFirst ? "first opened flushes first" : "last opened flushes first");
    lexicons.Refill(lexicon.dbId, {"old"});
    Handle first = OpenWith("first"), second = OpenWith("second");
    if (!firstFlushesFirst) std::swap(first, second);
    ASSERT_TRUE(ZKF_FlushLexicon(first.get()));
    EXPECT_TRUE(IsRefusedAsChanged(second.get()));
    EXPECT_TRUE(IsRefusedAsChanged(second.get()));
    EXPECT_EQ(Observe(lexicon).size(), 2u);
    EXPECT_TRUE(Edit(lexicon, {"first", "second"}, {}));
    EXPECT_EQ(Observe(lexicon), (Lines{"first", "old", "second"}));
  }
}

TEST_F(TwoEditors, TheSecondFlushIsRefusedInTwoProcesses) {
  for (const bool hereFirst : {true, false}) {
    SCOPED_TRACE(hereFirst ? "this process flushes first" : "the other flushes first");
    lexicons.Refill(lexicon.dbId, {"old"});
    Peer other([&](const Turns& turns) {
      const Handle handle = OpenWith("there");
      if (!turns.Tell(true) || !turns.Hear()) return false;
      return turns.Tell(hereFirst ? IsRefusedAsChanged(handle.get()) : ZKF_FlushLexicon(handle.get()) != 0);
    });
    ASSERT_TRUE(other.turns.Hear());
    const Handle handle = OpenWith("here");
    if (hereFirst) {
      ASSERT_TRUE(ZKF_FlushLexicon(handle.get()));
    }
    ASSERT_TRUE(other.turns.Tell(true));
    EXPECT_TRUE(other.turns.Hear());
    if (!hereFirst) {
      EXPECT_TRUE(IsRefusedAsChanged(handle.get()));
    }
    EXPECT_TRUE(other.Finished());
    EXPECT_EQ(Observe(lexicon), hereFirst ? (Lines{"here", "old"}) : (Lines{"old", "there"}));
  }
}

// An editor killed at any write of its flush, before the other's flush or after it, leaves the other's words as the
// other was told: saved, or refused because the killed one's new file had taken the place.
TEST_F(TwoEditors, AKilledEditorLosesNoWordOfTheOther) {
  constexpr uint64_t kMostWritesOfAFlush = 10;
  for (const bool killedFirst : {true, false}) {
    SCOPED_TRACE(killedFirst ? "killed before the other flushes" : "killed after the other flushed");
    uint64_t nth = 1;
    for (;; ++nth) {
      SCOPED_TRACE("killed at write " + std::to_string(nth));
      lexicons.Refill(lexicon.dbId, {"old"});
      const Handle killed = OpenWith("killed"), other = OpenWith("other");
      if (!killedFirst) {
        ASSERT_TRUE(ZKF_FlushLexicon(other.get()));
      }
      const bool struck = KilledAtWrite(
          nth, [&] { return killedFirst ? ZKF_FlushLexicon(killed.get()) != 0 : IsRefusedAsChanged(killed.get()); },
          kWrites | kFaultFolderSync);
      if (!killedFirst) {
        EXPECT_EQ(Observe(lexicon), (Lines{"old", "other"}));
      } else if (Observe(lexicon) == Lines{"killed", "old"}) {
        EXPECT_TRUE(IsRefusedAsChanged(other.get()));
        EXPECT_EQ(Observe(lexicon), (Lines{"killed", "old"}));
      } else {
        EXPECT_EQ(Observe(lexicon), Lines{"old"});
        EXPECT_TRUE(ZKF_FlushLexicon(other.get()));
        EXPECT_EQ(Observe(lexicon), (Lines{"old", "other"}));
      }
      if (!struck) break;
      ASSERT_LT(nth, kMostWritesOfAFlush) << "the flush never ran through";
    }
    EXPECT_GT(nth, 2u);
  }
}

// Editors in two processes, each adding its words one flush at a time and trying again when refused, lose none.
TEST_F(TwoEditors, EditorsInTwoProcessesLoseNoSavedWord) {
  constexpr int kWordsEach = 30;
  constexpr int kMostTries = 1000;
  const auto addAll = [&](char mark) {
    for (int word = 0; word < kWordsEach; ++word) {
      const std::string text = mark + std::to_string(100 + word);
      int tries = 0;
      while (!Edit(lexicon, {text}, {})) {
        if (Z_GetLastError() != kErrLexiconChanged || ++tries == kMostTries) return false;
      }
    }
    return true;
  };
  Peer other([&](const Turns&) { return addAll('t'); });
  EXPECT_TRUE(addAll('h'));
  EXPECT_TRUE(other.Finished());
  Lines expected = {"old"};
  for (const char mark : {'h', 't'}) {
    for (int word = 0; word < kWordsEach; ++word) expected.push_back(mark + std::to_string(100 + word));
  }
  std::ranges::sort(expected);
  EXPECT_EQ(Observe(lexicon), expected);
}

// --- Moves beside editors ---

// A lexicon with one saved word, and the calls that give it another folder: on the same device, or on another, where
// the file is copied and then deleted.
class LexiconMoves : public testing::TestWithParam<bool> {
 protected:
  using Call = std::function<bool()>;
  struct Move {
    const char* name;
    Call call;
    Lines after;  // Its words in the new folder.
  };

  // Points the lexicon's definition at `folder`, as the host does once a move has succeeded.
  void DefineIn(const std::string& folder) {
    host::SetText(host.databases.at(lexicon.dbId).dict.dataPath, folder);
    host.databases.at(lexicon.dbId).dict.wordParse.referenceTime += 1;
  }
  std::string NewPath() const { return elsewhere.PathOf(std::filesystem::path(oldPath).filename().string()); }

  // A handle that has added "beside" to the lexicon as it was made.
  Handle EditorBeside() {
    lexicons.Refill(lexicon.dbId, {"old", "和平"});
    Handle handle(ZKF_OpenLexicon(lexicon.dbName, ""));
    EXPECT_TRUE(ZKF_AddLexiconWord(handle.get(), "beside"));
    return handle;
  }
  // That the lexicon lies in the new folder alone, with "beside" as well when it was saved; and removes it.
  void ExpectMoved(const Move& move, bool withBeside) {
    EXPECT_FALSE(std::filesystem::exists(oldPath));
    DefineIn(elsewhere.path());
    Lines after = move.after;
    if (withBeside) after.insert(after.begin(), "beside");
    EXPECT_EQ(Observe(lexicon), after);
    EXPECT_TRUE(ZKF_RemoveDB(lexicon.dbId));
    DefineIn(lexicons.dir().path());
  }

  host::MemoryHost host;
  Lexicons lexicons{host};
  void SetUp() override {
    if (GetParam() && !otherDevice) GTEST_SKIP() << "No folder on another device than the temporary folder.";
  }

  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  const std::optional<std::filesystem::path> otherDevice = FolderOnAnotherDevice(temporary.string());
  const TempDir elsewhere{GetParam() ? otherDevice.value_or(temporary) : temporary};
  const ZKS_DatabaseDict& lexicon = host.databases.at(lexicons.Add(kDBTypeCustom, {"old", "和平"})).dict;
  const std::string oldPath = lexicons.PathOf(lexicon.dbId);
  const std::vector<Move> moves = {
      {"alter the directory",
       [this] {
         const ZKS_AlterDB request = {
             .databaseID = lexicon.dbId, .dataPath = elsewhere.path().c_str(), .pathChanges = 1};
         return ZKF_AlterDB(&request) != 0;
       },
       {"old", "和平"}},
      {"alter the directory and the character set",
       [this] {
         const ZKS_AlterDB request = {.databaseID = lexicon.dbId,
                                      .dataPath = elsewhere.path().c_str(),
                                      .pathChanges = 1,
                                      .charset = kCharsetGB18030,
                                      .charsetChanges = 1};
         return ZKF_AlterDB(&request) != 0;
       },
       {"old", InCharset("和平", kCharsetGB18030)}},
      {"move the data files",
       [this] {
         const ZKS_MoveDBFile request = {.databaseID = lexicon.dbId, .targetDirectory = elsewhere.path().c_str()};
         return ZKF_MoveDBFiles(&request, nullptr, nullptr) != 0;
       },
       {"old", "和平"}},
  };
};

// Whether another process holds the folder that lexicon writers take turns on.
bool IsFolderHeld(const std::string& folder) {
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool held = flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(descriptor);
  return held;
}

void TakeTurnInThePause(void* turns) {
  const auto& peer = *static_cast<const Turns*>(turns);
  if (peer.Tell(true)) (void)peer.Hear();
}

// Another process flushes while the move is under way, between its reading the file and its taking the file from the
// old folder: the flush is kept in the moved file, or refused; a word that was told it was saved is never lost.
TEST_P(LexiconMoves, AFlushInTheMiddleOfAMoveIsKeptOrRefused) {
  for (const Move& move : moves) {
    SCOPED_TRACE(move.name);
    const Handle handle = EditorBeside();
    Peer mover([&](const Turns& turns) {
      Z_SetFaultPause(TakeTurnInThePause, const_cast<Turns*>(&turns));
      Z_ArmFault(kFaultRename | kFaultDelete, 1, kFaultPause);
      const bool moved = move.call();
      return Z_DisarmFault() && moved;
    });
    ASSERT_TRUE(mover.turns.Hear());
    // A flush that waits for the move must not keep the move waiting for it.
    bool flushed = false;
    if (IsFolderHeld(lexicons.dir().path())) {
      ASSERT_TRUE(mover.turns.Tell(true));
      flushed = ZKF_FlushLexicon(handle.get()) != 0;
    } else {
      flushed = ZKF_FlushLexicon(handle.get()) != 0;
      ASSERT_TRUE(mover.turns.Tell(true));
    }
    const int32_t error = Z_GetLastError();
    ASSERT_TRUE(mover.Finished());
    if (!flushed) {
      EXPECT_EQ(error, kErrLexiconChanged);
    }
    ExpectMoved(move, flushed);
  }
}

// A move that another process starts while a flush is putting its file in place, after its check that the file is
// still the one it read, waits for the flush, and takes the flushed file along.
TEST_P(LexiconMoves, AMoveInTheMiddleOfAFlushTakesTheFlushedFile) {
  for (const Move& move : moves) {
    SCOPED_TRACE(move.name);
    const Handle handle = EditorBeside();
    Peer mover([&](const Turns& turns) {
      if (!turns.Hear()) return false;
      // A move that waits for the flush must not keep the flush waiting for it.
      if (IsFolderHeld(lexicons.dir().path())) return turns.Tell(true) && move.call();
      return move.call() && turns.Tell(true);
    });
    Z_SetFaultPause(TakeTurnInThePause, &mover.turns);
    Z_ArmFault(kFaultRename, 1, kFaultPause);
    const bool flushed = ZKF_FlushLexicon(handle.get()) != 0;
    EXPECT_TRUE(Z_DisarmFault());
    ASSERT_TRUE(mover.Finished());
    EXPECT_TRUE(flushed);
    ExpectMoved(move, true);
  }
}

// A write, deletion or folder sync that fails once fails the move, which leaves the lexicon whole in the old folder, in
// its old set, and nothing of it in the new one but a copy's leftover; or the move succeeds, and the new folder holds
// the lexicon whole.
TEST_P(LexiconMoves, AFailedWriteLeavesTheLexiconWholeInTheOldFolder) {
  const Lines before = Observe(lexicon);
  const std::string name = std::filesystem::path(oldPath).filename();
  for (const Move& move : moves) {
    SCOPED_TRACE(move.name);
    uint64_t nth = 1;
    for (;; ++nth) {
      SCOPED_TRACE("failed at write " + std::to_string(nth));
      Z_ArmFault(kWrites | kFaultFolderSync | kFaultDelete, nth, kFaultOnce);
      const bool moved = move.call();
      if (!Z_DisarmFault()) break;
      if (moved) {
        // Across devices a failed deletion leaves a whole copy behind, which the new definition no longer names.
        if (GetParam()) std::filesystem::remove(oldPath);
        ExpectMoved(move, false);
        lexicons.Refill(lexicon.dbId, {"old", "和平"});
        continue;
      }
      ASSERT_TRUE(std::filesystem::exists(oldPath));
      EXPECT_FALSE(std::filesystem::exists(NewPath()));
      EXPECT_EQ(Observe(lexicon), before);
    }
    EXPECT_GT(nth, 1u);
    ExpectMoved(move, false);
    lexicons.Refill(lexicon.dbId, {"old", "和平"});
  }
  EXPECT_THAT(elsewhere.List(),
              testing::Each(testing::AllOf(testing::StartsWith(name + '.'), testing::EndsWith(".TMP"))));
}

// Wherever a move is killed, the lexicon lies whole in one of the two folders, with its old words or its new. On one
// device the file is renamed, so only one folder holds it. Across devices a kill between the copy and the deletion
// leaves it in both: then the old folder, which its definition still names, holds it as it was.
TEST_P(LexiconMoves, AKilledMoveLeavesTheLexiconInOneFolder) {
  const std::string saved = ReadFile(oldPath);
  const Lines before = Observe(lexicon);
  for (const Move& move : moves) {
    SCOPED_TRACE(move.name);
    uint64_t nth = 1;
    for (; KilledAtWrite(nth, move.call, kWrites | kFaultFolderSync | kFaultDelete); ++nth) {
      SCOPED_TRACE("killed at write " + std::to_string(nth));
      const bool stays = std::filesystem::exists(oldPath), moved = !stays;
      ASSERT_TRUE(std::filesystem::exists(NewPath()) != stays || GetParam());
      ASSERT_TRUE(stays || std::filesystem::exists(NewPath()));
      DefineIn(moved ? elsewhere.path() : lexicons.dir().path());
      const Lines seen = Observe(lexicon);
      EXPECT_TRUE(seen == before || (moved && seen == move.after)) << testing::PrintToString(seen);
      std::filesystem::remove(NewPath());
      WriteFile(oldPath, saved);
      DefineIn(lexicons.dir().path());
    }
    EXPECT_GT(nth, 1u);
    EXPECT_FALSE(std::filesystem::exists(oldPath));
    DefineIn(elsewhere.path());
    EXPECT_EQ(Observe(lexicon), move.after);
    std::filesystem::remove(NewPath());
    WriteFile(oldPath, saved);
    DefineIn(lexicons.dir().path());
  }
  // What the kills left there bears the lexicon's name, and goes with the lexicon.
  const std::string name = std::filesystem::path(oldPath).filename();
  EXPECT_THAT(elsewhere.List(),
              testing::Each(testing::AllOf(testing::StartsWith(name + '.'), testing::EndsWith(".TMP"))));
}

// A flush that another process makes while a move that changes the character set translates the file in its new
// folder, by the old definition, waits for the move: so when the translation fails and the file goes back, the flush's
// word is in it. A flush that landed in the old folder meanwhile would be overwritten by the move back.
TEST_P(LexiconMoves, AFlushBesideAFailedTranslationIsKept) {
  const Move& move = moves[1];
  ASSERT_STREQ(move.name, "alter the directory and the character set");
  Peer mover([&](const Turns& turns) {
    Z_SetFaultPause(TakeTurnInThePause, const_cast<Turns*>(&turns));
    // Across devices the move's copy has a flush of its own.
    Z_ArmFault(kFaultFlush, GetParam() ? 2 : 1, kFaultPause);
    Z_ArmFaultAfter(kFaultRename, 1, kFaultOnce);
    const bool moved = move.call();
    return Z_DisarmFault() && !moved;
  });
  ASSERT_TRUE(mover.turns.Hear());
  ASSERT_FALSE(std::filesystem::exists(oldPath));
  bool edited = false;
  if (IsFolderHeld(lexicons.dir().path())) {
    ASSERT_TRUE(mover.turns.Tell(true));
    edited = Edit(lexicon, {"beside"}, {});
  } else {
    edited = Edit(lexicon, {"beside"}, {});
    ASSERT_TRUE(mover.turns.Tell(true));
  }
  ASSERT_TRUE(mover.Finished());
  EXPECT_TRUE(edited);
  EXPECT_EQ(Observe(lexicon), (Lines{"beside", "old", "和平"}));
}

uint64_t InodeOf(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

// Whether process `pid` waits for the hold of `folder`, as the system's list of locks tells. The list is read a page at
// a time, and may change between pages: an entry may be missed, or read twice, so that only its presence is told.
bool AwaitsFolder(pid_t pid, const std::string& folder) {
  const std::string inode = ':' + std::to_string(InodeOf(folder));
  std::ifstream list("/proc/locks");
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    std::string number, waits, kind, advisory, mode, owner, place;
    fields >> number >> waits >> kind >> advisory >> mode >> owner >> place;
    if (waits == "->" && kind == "FLOCK" && owner == std::to_string(pid) && place.ends_with(inode)) return true;
  }
  return false;
}

// Two movers that name the same two folders through other names, symbolic links here, take the holds of both in one
// order, so that neither can hold the one that the other waits for. The folder that comes second in that order is held
// here; the mover, named so that the names sort the other way, holds the first and waits for it.
TEST_P(LexiconMoves, HoldTheFoldersInOneOrderHoweverTheyAreNamed) {
  const std::string current = lexicons.dir().path();
  struct stat one = {}, other = {};
  ASSERT_EQ(stat(current.c_str(), &one), 0);
  ASSERT_EQ(stat(elsewhere.path().c_str(), &other), 0);
  const bool currentComesFirst = std::make_pair(one.st_dev, one.st_ino) < std::make_pair(other.st_dev, other.st_ino);
  const std::string first = currentComesFirst ? current : elsewhere.path();
  const std::string second = currentComesFirst ? elsewhere.path() : current;
  const TempDir names;
  std::filesystem::create_directory_symlink(second, names.PathOf("a"));
  std::filesystem::create_directory_symlink(first, names.PathOf("b"));
  const std::string currentName = names.PathOf(currentComesFirst ? "b" : "a");
  const std::string targetName = names.PathOf(currentComesFirst ? "a" : "b");
  DefineIn(currentName);

  const int held = open(second.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(held);
    _exit(SucceedsWithoutFailure([&] {
      const ZKS_AlterDB request = {.databaseID = lexicon.dbId, .dataPath = targetName.c_str(), .pathChanges = 1};
      return ZKF_AlterDB(&request) != 0;
    })
              ? 0
              : 1);
  }
  int status = 0;
  bool ended = false;
  while (!AwaitsFolder(child, second) && !ended) {
    ended = waitpid(child, &status, WNOHANG) == child;
    std::this_thread::yield();
  }
  EXPECT_TRUE(IsFolderHeld(first));
  close(held);
  ASSERT_TRUE(ended || waitpid(child, &status, 0) == child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ExpectMoved(moves[0], false);
}

INSTANTIATE_TEST_SUITE_P(Devices, LexiconMoves, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& devices) { return devices.param ? "Two" : "One"; });

// --- Creation beside an alteration ---

// A creation of a lexicon database's files on one thread, while another thread changes the lexicon's character set:
// both hold the data folder before the database's token, so the creation waits for the whole change, holding nothing
// that the change waits for.
TEST(LexiconThreads, ACreationBesideAnAlterationWaitsForItWithoutHoldingWhatItNeeds) {
  host::MemoryHost host;
  Lexicons lexicons{host};
  const ZKS_DatabaseDict& lexicon = host.databases.at(lexicons.Add(kDBTypeCustom, {"old", "和平"})).dict;
  const std::string folder = lexicons.dir().path();
  const ZKS_CreateDBColumn column = {.columnID = 1, .typeName = "CHAR", .width = 20};
  const ZKS_CreateDB creation = {lexicon.dbId, folder.c_str(), "", 1, &column};
  bool created = false;
  std::thread creator;
  // The change stops at its first write, holding what it holds, while the creation starts.
  std::function<void()> startCreation = [&] {
    if (!IsFolderHeld(folder)) {
      ADD_FAILURE() << "the change holds the token without the folder, which a creation would hold and wait for it";
      return;
    }
    creator = std::thread([&] { created = ZKF_CreateDB(&creation) != 0; });
    while (!AwaitsFolder(getpid(), folder)) std::this_thread::yield();
  };
  Z_SetFaultPause([](void* start) { (*static_cast<std::function<void()>*>(start))(); }, &startCreation);
  Z_ArmFault(kFaultWrite, 1, kFaultPause);
  const ZKS_AlterDB change = {.databaseID = lexicon.dbId, .charset = kCharsetGB18030, .charsetChanges = 1};
  const bool changed = ZKF_AlterDB(&change) != 0;
  EXPECT_TRUE(Z_DisarmFault());
  if (creator.joinable()) creator.join();
  EXPECT_TRUE(changed);
  EXPECT_TRUE(created);
}

// --- Readers beside a writer ---

// The words that the writer adds one by one, in their order.
std::string WordAt(size_t index) {
  return {'s', static_cast<char>('a' + index / 26), static_cast<char>('a' + index % 26)};
}
constexpr size_t kWordsWritten = 40;
// The stamp of an editor that has given up: past every word, so that readers stop, and fail.
constexpr uint64_t kEditorFailed = kWordsWritten + 1;

// The host's definitions as they were at the start, but for the stamp of every lexicon, which an editor moves after
// each change. It lies in memory that a child of fork() shares, so that either process can be the editor.
class MovingStamp {
 public:
  explicit MovingStamp(const host::MemoryHost& host) {
    for (const auto& [id, database] : host.databases) definitions_[id] = database.dict;
    void* shared =
        mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    stamp_ = new (shared) std::atomic<uint64_t>(0);
    ZKF_SetDatabaseDictHook(Define);
  }
  ~MovingStamp() { munmap(stamp_, sizeof *stamp_); }
  MovingStamp(const MovingStamp&) = delete;
  MovingStamp& operator=(const MovingStamp&) = delete;

  std::atomic<uint64_t>& stamp() { return *stamp_; }

 private:
  static int Define(uint32_t id, const char* name, const char*, ZKS_DatabaseDict* definition) {
    for (const auto& [key, database] : definitions_) {
      if (id != 0 ? key == id : std::strcmp(database.dbName, name) == 0) {
        *definition = database;
        definition->wordParse.referenceTime = stamp_->load();
        return 1;
      }
    }
    Z_SetLastError(kErrNoSuchDatabase, name);
    return 0;
  }

  static inline std::map<uint32_t, ZKS_DatabaseDict> definitions_;
  static inline std::atomic<uint64_t>* stamp_ = nullptr;
};

// Adds the words one by one, through a handle or a source text by turns, and moves the stamp after each.
bool WriteWords(const Lexicons& lexicons, const ZKS_DatabaseDict& lexicon, std::atomic<uint64_t>& stamp) {
  for (size_t index = 0; index < kWordsWritten; ++index) {
    const std::string word = WordAt(index);
    const bool added =
        index % 2 ? Edit(lexicon, {word}, {})
                  : ZKF_AppendLexicon(lexicon.dbId, lexicons.WriteSource({word}).c_str(), kCharsetUTF8, nullptr) >= 0;
    if (!added) {
      stamp = kEditorFailed;
      return false;
    }
    stamp = index + 1;
  }
  return true;
}

struct EnvironmentFreer {
  void operator()(ZKS_LEXENV* env) const { ZKF_LexicalParseFree(env); }
};

// How many of the written words a parse through the dictionary cache takes for stop words, or -1 when what it takes
// is not the first so many of them, or the parse fails.
int64_t StopWordsSeen(ZKS_WordParseEnv settings) {
  ZKS_LEXENV env = {};
  const std::unique_ptr<ZKS_LEXENV, EnvironmentFreer> owner(&env);
  if (!ZKF_LexicalParseInit(&env, &settings)) return -1;
  std::string text;
  for (size_t index = 0; index < kWordsWritten; ++index) text += WordAt(index) + ' ';
  env.cursor = text.c_str();
  env.remaining = static_cast<uint32_t>(text.size());
  ZKS_LEXRESULT result = {};
  if (ZKF_LexicalParse(&env, &result, nullptr, nullptr) < 0) return -1;
  // The terms left are the words after the stop words.
  const auto left = static_cast<size_t>(result.count);
  bool isTail = left <= kWordsWritten;
  for (size_t term = 0; isTail && term < left; ++term)
    isTail = result.terms[term].text == WordAt(kWordsWritten - left + term);
  ZKF_LexicalResultFree(&result, nullptr);
  return isTail ? static_cast<int64_t>(kWordsWritten - left) : -1;
}

class LexiconReaders : public testing::Test {
 protected:
  LexiconReaders() { settings.stopId = lexicon.dbId; }

  // Parses until the editor is done, each time with a check of the lexicon against its definition: by the settings'
  // reference time of 0, or by a lexicon time that this host moves once it sees the stamp moved. Now and then the
  // cache is started afresh. Each parse sees at least the words that the stamp told of before it.
  void ReadWhileWritten(std::atomic<uint64_t>& stamp, bool restarts) {
    uint64_t told = 0;
    int round = 0;
    for (; told < kWordsWritten; ++round) {
      if (restarts && round % 7 == 6) {
        ZKF_CleanupLexicon();
        ZKF_StartupLexicon(kLexiconPreload);
      }
      const uint64_t now = stamp;
      ZKS_WordParseEnv these = settings;
      if (now != told && round % 2) {
        these.referenceTime = 1;
        ZKF_SetLexiconTime(static_cast<uint64_t>(time(nullptr)));
      }
      told = now;
      ASSERT_NE(told, kEditorFailed) << "the editor failed";
      ASSERT_GE(StopWordsSeen(these), static_cast<int64_t>(told)) << "round " << round << " error " << Z_GetLastError();
    }
    EXPECT_EQ(StopWordsSeen(settings), static_cast<int64_t>(kWordsWritten));
  }

  host::MemoryHost host;
  Lexicons lexicons{host};
  const ZKS_DatabaseDict& lexicon = host.databases.at(lexicons.AddDefault(kDBTypeStop, {})).dict;
  ZKS_WordParseEnv settings = {.sign = kLexicalSignCurrent, .charset = kCharsetUTF8};
};

// One process edits the configured stop dictionary while another starts up and parses through the cache.
TEST_F(LexiconReaders, AnotherProcessSeesEachEditOnceItsDefinitionTellsOfIt) {
  MovingStamp moving(host);
  ZKF_StartupLexicon(kLexiconPreload);
  ASSERT_EQ(StopWordsSeen(settings), 0);
  const pid_t editor = fork();
  if (editor == 0) _exit(SucceedsWithoutFailure([&] { return WriteWords(lexicons, lexicon, moving.stamp()); }) ? 0 : 1);
  ReadWhileWritten(moving.stamp(), true);
  int status = 0;
  ASSERT_EQ(waitpid(editor, &status, 0), editor);
  EXPECT_EQ(status, 0);
}

// Threads parse beside one that edits, in one process.
TEST_F(LexiconReaders, ThreadsSeeEachEditOnceItsDefinitionTellsOfIt) {
  MovingStamp moving(host);
  std::vector<std::jthread> threads;
  threads.emplace_back([&] { EXPECT_TRUE(WriteWords(lexicons, lexicon, moving.stamp())); });
  for (int reader = 0; reader < 3; ++reader) threads.emplace_back([&] { ReadWhileWritten(moving.stamp(), false); });
}

// --- Start-up among damaged files ---

// Every kind of dictionary that a parse takes, good, and the environments that take them.
class DamagedAmongGood : public testing::Test {
 protected:
  struct Victim {
    const char* name;
    std::string path;
    std::vector<size_t> failing;  // the environments that need it
  };

  // Whether each environment parses, or else its error.
  std::vector<std::string> Outcomes() {
    std::vector<std::string> outcomes;
    for (ZKS_WordParseEnv settings : environments) {
      ZKS_LEXENV env = {};
      const std::unique_ptr<ZKS_LEXENV, EnvironmentFreer> owner(&env);
      const std::string text = "和平 the word";
      ZKS_LEXRESULT result = {};
      bool parsed = ZKF_LexicalParseInit(&env, &settings) != 0;
      if (parsed) {
        env.cursor = text.c_str();
        env.remaining = static_cast<uint32_t>(text.size());
        parsed = ZKF_LexicalParse(&env, &result, nullptr, nullptr) > 0;
        ZKF_LexicalResultFree(&result, nullptr);
      }
      outcomes.push_back(parsed ? "parsed" : std::to_string(Z_GetLastError()));
      Z_ClearError();
    }
    return outcomes;
  }

  host::MemoryHost host;
  Lexicons lexicons{host};
  const uint32_t segment = lexicons.AddDefault(kDBTypeSegment, {"和平", "平等"});
  const uint32_t stop = lexicons.AddDefault(kDBTypeStop, {"the"});
  const uint32_t custom = lexicons.Add(kDBTypeCustom, {"word"});
  const std::vector<ZKS_WordParseEnv> environments = {
      {.sign = kLexicalSignCurrent, .segmentId = segment, .stopId = stop, .pairs = 1, .charset = kCharsetUTF8},
      {.sign = kLexicalSignCurrent, .pairs = 1, .charset = kCharsetUTF8},
      {.sign = kLexicalSignCurrent, .customOnlyId = custom, .charset = kCharsetUTF8},
  };
  const std::vector<Victim> victims = {
      {"segment", lexicons.PathOf(segment), {0}},
      {"stop", lexicons.PathOf(stop), {0}},
      {"custom", lexicons.PathOf(custom), {2}},
      {"ambiguities", lexicons.dir().PathOf("ZUN_Ambiguous.UTF8"), {0}},
      {"word pairs", lexicons.dir().PathOf("ZUN_WBigram.UTF8"), {0}},
      {"character pairs", lexicons.dir().PathOf("ZUN_CBigram.UTF8"), {1}},
      {"single characters", lexicons.dir().PathOf("ZUN_Single.UTF8"), {1}},
  };
};

// A start-up with one file cut inside its header: every environment that does without it parses, each that needs it
// is refused as the file's header is, and once the file is whole again it serves without another start-up.
TEST_F(DamagedAmongGood, TheGoodServeAndTheMendedOneReturns) {
  lexicons.AddSystem(kSystemAmbiguities, {"和平等 1:2"});
  lexicons.AddSystem(kSystemWordPairs, {"和平"});
  lexicons.AddSystem(kSystemCharPairs, {"和平"});
  lexicons.AddSystem(kSystemSingleChars, {"和"});
  const std::vector<std::string> allParse(environments.size(), "parsed");
  ASSERT_EQ(Outcomes(), allParse);
  for (const Victim& victim : victims) {
    SCOPED_TRACE(victim.name);
    const std::string whole = ReadFile(victim.path);
    WriteFile(victim.path, whole.substr(0, whole.size() / 2 > 100 ? 100 : whole.size() / 2));
    ZKF_CleanupLexicon();
    ZKF_StartupLexicon(kLexiconPreload);
    std::vector<std::string> expected = allParse;
    for (const size_t failing : victim.failing) expected[failing] = std::to_string(kErrLexiconHeader);
    EXPECT_EQ(Outcomes(), expected);
    WriteFile(victim.path, whole);
    EXPECT_EQ(Outcomes(), allParse);
  }
}

}  // namespace
}  // namespace qmv::test
