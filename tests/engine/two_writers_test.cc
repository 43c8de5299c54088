#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixtures/index_contents.h"
#include "fixtures/life.h"
#include "fixtures/temp_dir.h"

namespace qmv::test {
namespace {

// What a host finds, told by the records' names: the order in which the writers came decides the identifiers.
struct Shape {
  size_t count = 0;
  std::map<std::string, Fields> records;
  std::vector<std::map<std::string, std::set<std::string>>> indexes;

  bool operator==(const Shape&) const = default;
};

Shape ShapeOf() {
  const std::map<uint32_t, Fields> live = LiveRecords();
  Shape shape = {live.size()};
  std::map<uint32_t, std::string> names;
  for (const auto& [id, fields] : live) {
    names[id] = fields.at(kName);
    shape.records[fields.at(kName)] = fields;
  }
  for (const uint32_t column : {kName, kPrice, kBody}) {
    auto& index = shape.indexes.emplace_back();
    for (const auto& [key, ids] : IndexedRecords(1, column)) {
      for (const uint32_t id : ids) index[key].insert(names.contains(id) ? names[id] : "unknown " + std::to_string(id));
    }
  }
  return shape;
}

constexpr int kFilesOfAWriter = 4;

// Loads the writer's files of two records each, one a call.
bool LoadAs(Life& life, const std::string& writer) {
  for (int file = 0; file < kFilesOfAWriter; ++file) {
    const std::string name = writer + std::to_string(file);
    const std::string path = life.inputs.Write(
        name, "<name>=" + name + "x\n<body>=" + writer + " words\n<REC>\n<name>=" + name + "y\n<body>=words\n");
    const bool loaded = life.LoadFile(path, 2);
    EXPECT_TRUE(loaded) << name << ": " << Z_GetLastError();
    if (!loaded) return false;
  }
  return true;
}

// Edits a record of the first load and optimises, in turns.
bool EditAndOptimise(Life& life) {
  const auto& optimise = life.steps.back().second;
  for (int round = 0; round < kFilesOfAWriter; ++round) {
    const bool done = life.Update(1, kPrice, std::to_string(round).c_str()) && optimise();
    EXPECT_TRUE(done) << round << ": " << Z_GetLastError();
    if (!done) return false;
  }
  return true;
}

bool CreateAndLoad(Life& life) { return life.steps[0].second() && life.steps[1].second(); }

// Two processes write one database at once, each in calls of its own: every record of either is there once, whole
// and in every index, as when one process takes both parts in turn.
TEST(Processes, TwoWritersAtOnceLoseNothing) {
  using Part = std::function<bool(Life&)>;
  const struct {
    const char* name;
    Part mine, other;
  } cases[] = {
      {"both load", [](Life& life) { return LoadAs(life, "north"); }, [](Life& life) { return LoadAs(life, "south"); }},
      {"one edits and optimises", [](Life& life) { return LoadAs(life, "north"); }, EditAndOptimise},
  };
  for (const auto& work : cases) {
    SCOPED_TRACE(work.name);
    Shape expected;
    {
      Life alone;
      ASSERT_TRUE(CreateAndLoad(alone) && work.mine(alone) && work.other(alone));
      expected = ShapeOf();
    }
    Life life;
    ASSERT_TRUE(CreateAndLoad(life));
    Peer other([&](const Turns& parent) { return parent.Hear() && work.other(life); });
    ASSERT_TRUE(other.turns.Tell(true));
    EXPECT_TRUE(work.mine(life));
    EXPECT_TRUE(other.Finished());
    EXPECT_EQ(ShapeOf(), expected);
  }
}

// What the progress calls of an optimisation saw of its record index: each file that stood at its path, and the calls
// at which a writer of another process would have found it unlocked.
struct RecordIndexWatch {
  std::string path;
  std::set<ino_t> files;
  std::vector<int64_t> unlockedAt;

  void Look(int64_t percent) {
    struct stat status = {};
    if (stat(path.c_str(), &status) == 0) files.insert(status.st_ino);
    if (!SeenLockedByAnother(path)) unlockedAt.push_back(percent);
  }
};

RecordIndexWatch* watch = nullptr;

void LookAtRecordIndex(int32_t, int64_t percent) { watch->Look(percent); }

// From a work folder on another device the new record index is copied into place, a file of its own: other processes'
// writers find it locked from before it bears the name until the optimisation ends.
TEST(Processes, AnOptimisationFromAnotherDeviceKeepsOtherWritersOutThroughout) {
  Life life;
  const std::optional<std::filesystem::path> elsewhere = FolderOnAnotherDevice(life.dir.path());
  if (!elsewhere) GTEST_SKIP() << "no folder on another device than " << life.dir.path();
  const TempDir work(*elsewhere);
  ASSERT_TRUE(CreateAndLoad(life) && life.steps[2].second() && life.steps[5].second());  // ... and delete one
  RecordIndexWatch seen = {life.dir.PathOf("ZUN_1.IDX")};
  struct stat before = {};
  ASSERT_EQ(stat(seen.path.c_str(), &before), 0);
  seen.files.insert(before.st_ino);
  watch = &seen;
  const ZKS_OptimizeDB request = {.databaseID = 1, .workDirectory = work.path().c_str(), .progress = LookAtRecordIndex};
  EXPECT_TRUE(ZKF_OptimizeDB(&request)) << Z_GetLastError();
  watch = nullptr;
  EXPECT_EQ(seen.files.size(), 2u);
  EXPECT_EQ(seen.unlockedAt, std::vector<int64_t>{});
  EXPECT_FALSE(SeenLockedByAnother(seen.path));
  EXPECT_EQ(LiveRecords().size(), 3u);
  EXPECT_TRUE(work.List().empty());
}

// Creates the database of a life, under a format string that tells who made it.
bool CreateAs(const Life& life, const char* maker) {
  const ZKS_CreateDBColumn columns[] = {{kName, "CHAR", 20}, {kPrice, "NUMBER", 9}, {kBody, "DOCUMENT"}};
  const ZKS_CreateDB request = {1, life.dir.path().c_str(), maker, std::size(columns), columns};
  return ZKF_CreateDB(&request) != 0;
}

// Two processes create one database at once, round after round. They take turns: each creation succeeds whole, the
// later one making the database anew as it would after the other, and what is left is one maker's empty database.
TEST(Processes, TwoCreatorsAtOnceTakeTurns) {
  constexpr int kRounds = 60;
  Life life;
  Peer other([&](const Turns& parent) {
    while (parent.Hear()) {
      if (!parent.Tell(CreateAs(life, "south"))) return false;
    }
    return true;
  });
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(other.turns.Tell(true));
    EXPECT_TRUE(CreateAs(life, "north")) << Z_GetLastError();
    EXPECT_TRUE(other.turns.Hear());
    const std::string data = life.dir.Read("ZUN_1.data");
    EXPECT_NE(data.find("north") == std::string::npos, data.find("south") == std::string::npos);
    EXPECT_EQ(ZKF_CountDBRecords(1, nullptr), 0) << Z_GetLastError();
    EXPECT_TRUE(life.LoadFile(life.first, 2)) << Z_GetLastError();
  }
  EXPECT_TRUE(other.Finished());
  EXPECT_EQ(LiveRecords().size(), 2u);
}

// A creator killed at any write lets go of the folder and the database: the next, in another process, makes it whole.
TEST(Processes, ACreatorKilledWhileWritingLeavesTheDatabaseToTheNext) {
  Life life;
  uint64_t nth = 1;
  for (; KilledAtWrite(nth, [&] { return CreateAs(life, "killed"); }); ++nth) {
    ASSERT_TRUE(InAnotherProcess([&] { return CreateAs(life, "next") && life.LoadFile(life.first, 2); })) << nth;
  }
  EXPECT_GT(nth, 1u);
}

// A writer killed at any write lets go of the database: the next writer, in another process, goes on as a host is
// told to after a kill, making the indexes again, and loads.
TEST(Processes, AWriterKilledWhileWritingLeavesTheDatabaseToTheNext) {
  Life life;
  ASSERT_TRUE(CreateAndLoad(life));
  const auto loadOne = [&](const std::string& name) {
    return life.LoadFile(life.inputs.Write(name, "<name>=" + name + "\n<body>=words\n"), 1);
  };
  uint64_t nth = 1;
  for (; KilledAtWrite(nth, [&] { return loadOne("killed" + std::to_string(nth)); }); ++nth) {
    ASSERT_TRUE(InAnotherProcess([&] {
      life.MakeIndexesAgain();
      return loadOne("next" + std::to_string(nth));
    })) << nth;
  }
  EXPECT_GT(nth, 1u);
  const KeyRecords names = IndexedRecords(1, kName);
  for (uint64_t next = 1; next < nth; ++next) EXPECT_EQ(names.at("next" + std::to_string(next)).size(), 1u) << next;
}

}  // namespace
}  // namespace qmv::test
