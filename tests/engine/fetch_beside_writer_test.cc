#include <qmvkernel/editing.h>
#include <qmvkernel/errors.h>
#include <zunkit/error.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "fixtures/life.h"

namespace qmv::test {
namespace {

constexpr uint32_t kRecords = 24;

// What fetches of every record met: the records by identifier, and the failures by code.
struct Fetched {
  std::map<uint32_t, Fields> records;
  std::map<int32_t, int> failures;
};

Fetched FetchAll(ZKS_DATADesc* data) {
  Fetched fetched;
  for (uint32_t id = 1; data && id <= kRecords; ++id) {
    Z_ClearError();
    if (const auto fields = FetchRecord(data, id)) {
      fetched.records[id] = *fields;
    } else if (Z_GetLastError() != kErrRecordNotFound) {
      ++fetched.failures[Z_GetLastError()];
    }
  }
  if (!data) ++fetched.failures[Z_GetLastError()];
  return fetched;
}

std::string Show(const std::map<int32_t, int>& failures) {
  std::string shown;
  for (const auto& [code, count] : failures) shown += " " + std::to_string(code) + " x" + std::to_string(count);
  return shown;
}

// A descriptor of the price alone, which the column images serve: it opens their file as it is told so.
DataDescPtr OpenPrices() {
  DataDescPtr data(ZKF_OpenDBData(nullptr, 1));
  const ZKS_DATACtrl control = {.skipAccessCheck = 1};
  const uint32_t price = kPrice;
  if (!data || !ZKF_SetDBDataParams(data.get(), &control, &price, 1, kDataPrinted)) return nullptr;
  return data;
}

// Records with a value in the data file, a number that an update rewrites in place and the column images hold, and a
// text in the text file.
struct FetchBesideWriter : Life, testing::Test {
  FetchBesideWriter() {
    host.databases[1].columns[kPrice].dict.imageColumn = 1;
    EXPECT_TRUE(Create());
    std::string input;
    for (uint32_t id = 1; id <= kRecords; ++id) {
      input += "<REC>\n<name>=n" + std::to_string(id) + "\n<price>=" + std::to_string(id) + "\n<body>=text of " +
               std::to_string(id) + std::string(id * 40, 'x') + "\n";
    }
    EXPECT_TRUE(LoadFile(inputs.Write("records", input), kRecords));
  }

  // What descriptors of every column and of the price alone fetch.
  struct Sight {
    Fetched records, prices;
  };

  static Sight SightNow() { return {FetchAll(OpenRecords(1).get()), FetchAll(OpenPrices().get())}; }

  // A change of another process that is under way, stopped before each of its operations of `kinds` until descriptors
  // here, one opened before it and two in the middle of it (of every column, and of the price alone), have fetched
  // every record. Each record is as before the change or after it, and no fetch fails.
  void FetchAmidChange(uint32_t kinds, const std::function<bool()>& change) {
    const std::string saved = temporary.PathOf("saved");
    CopyFolder(dir.path(), saved);
    const Sight before = SightNow();
    ASSERT_TRUE(change());
    const Sight after = SightNow();
    ASSERT_NE(before.records.records, after.records.records);
    FetchBesideChange(kinds, change, saved, before, after, true);
  }

  // The same, each time from the files in `start`, with the descriptor opened before the change where `keepsOne` says
  // so. A fetch that meets the change half done asks the host whether to stop as it waits, and that lets the change go
  // on.
  void FetchBesideChange(uint32_t kinds, const std::function<bool()>& change, const std::string& start,
                         const Sight& before, const Sight& after, bool keepsOne) {
    ASSERT_TRUE(before.prices.failures.empty() && after.prices.failures.empty());
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE("stopped before operation " + std::to_string(nth));
      CopyFolder(start, dir.path());
      const DataDescPtr kept = keepsOne ? OpenRecords(1) : nullptr;
      if (keepsOne) {
        ASSERT_EQ(FetchAll(kept.get()).records, before.records.records);
      }
      Peer writer = PausedWriter(kinds, nth, change);
      if (!writer.turns.Hear()) {
        EXPECT_TRUE(writer.Finished());
        break;
      }
      LetGoOn letGoOn{writer};
      host.interrupt = [&](int) { return !letGoOn(); };
      const Fetched prices = FetchAll(OpenPrices().get());
      const Fetched fresh = FetchAll(OpenRecords(1).get());
      const Fetched walk = keepsOne ? FetchAll(kept.get()) : Fetched{};
      host.interrupt = nullptr;
      EXPECT_TRUE(letGoOn() && writer.Finished());

      for (const auto& [read, was, is] :
           {std::tuple(&fresh, &before.records, &after.records), std::tuple(&walk, &before.records, &after.records),
            std::tuple(&prices, &before.prices, &after.prices)}) {
        EXPECT_TRUE(read->failures.empty()) << Show(read->failures);
        for (const auto& [id, fields] : read->records) {
          const auto old = was->records.find(id), now = is->records.find(id);
          EXPECT_TRUE((old != was->records.end() && fields == old->second) ||
                      (now != is->records.end() && fields == now->second))
              << id;
        }
      }
    }
  }

  // From the folder saved at `saved`, an optimisation of another process killed at each of its renames in turn; `look`
  // runs beside each swap of the record files that the kill broke off, of which there must be some.
  void BesideEachBrokenSwap(const std::string& saved, const std::function<void()>& look) {
    const auto optimise = [] {
      const ZKS_OptimizeDB request = {.databaseID = 1};
      return ZKF_OptimizeDB(&request) != 0;
    };
    int swapsBroken = 0;
    for (uint64_t kill = 1;; ++kill) {
      SCOPED_TRACE("optimisation killed at rename " + std::to_string(kill));
      CopyFolder(saved, dir.path());
      if (!KilledAtWrite(kill, optimise, kFaultRename)) break;
      if (!std::filesystem::exists(dir.PathOf("ZUN_1.IDX.SWAP"))) continue;
      ++swapsBroken;
      look();
    }
    EXPECT_GT(swapsBroken, 0);
  }

  bool UpdateEvery(const char* price) {
    for (uint32_t id = 1; id <= kRecords; id += 3) {
      const std::string longer = std::string(id * 50, 'y') + price;
      if (!Update(id, kPrice, price) || !Update(id + 1, kBody, longer.c_str())) return false;
    }
    return true;
  }
};

// An update rewrites a record's image in its own extent, and a longer one in another, with the record index after.
TEST_F(FetchBesideWriter, AFetchWaitsOutAnEditThatItMeetsHalfDone) {
  FetchAmidChange(kFaultWrite, [&] { return UpdateEvery("70000"); });
}

// An optimisation puts the new record files in the place of the old ones one by one, so a descriptor that opens amid
// the renames may take some files of each.
TEST_F(FetchBesideWriter, AFetchWaitsOutASwapOfTheRecordFilesThatItMeetsHalfDone) {
  std::vector<uint32_t> gone;
  for (uint32_t id = 2; id <= kRecords; id += 4) gone.push_back(id);
  ZKS_DeleteDBRec deletion = {1, static_cast<uint32_t>(gone.size()), gone.data()};
  ASSERT_EQ(ZKF_DeleteDBRecords(&deletion, 1, 0, nullptr), std::ssize(gone));
  FetchAmidChange(kFaultRename, [&] {
    const ZKS_OptimizeDB request = {.databaseID = 1};
    return Update(1, kPrice, "5") && ZKF_OptimizeDB(&request) != 0;
  });
}

// An optimisation killed inside the swap of the record files leaves some new files in the places of old ones. The next
// writer puts the old ones back, stopped before each rename, while descriptors here open and fetch: each record is as
// before the optimisation, and no fetch fails.
TEST_F(FetchBesideWriter, AFetchWaitsOutAWriterThatPutsBackTheFilesOfAKilledSwap) {
  uint32_t gone = 2;
  ZKS_DeleteDBRec deletion = {1, 1, &gone};
  ASSERT_EQ(ZKF_DeleteDBRecords(&deletion, 1, 0, nullptr), 1);
  const std::string saved = temporary.PathOf("saved"), broken = temporary.PathOf("broken");
  CopyFolder(dir.path(), saved);
  // A change that leaves the records fetched as they were, so that a fetch meets only the files put back.
  const std::string more = inputs.Write("more", "<REC>\n<name>=more\n<price>=5\n<body>=text\n");
  const auto change = [&] { return LoadFile(more, 1); };
  const Sight before = SightNow();
  ASSERT_TRUE(change());
  const Sight after = SightNow();
  BesideEachBrokenSwap(saved, [&] {
    CopyFolder(dir.path(), broken);
    FetchBesideChange(kFaultRename, change, broken, before, after, false);
  });
}

// Until a writer puts back the files of an optimisation killed inside the swap of the record files, descriptors read
// the files that its mark keeps, those of before it: each record is fetched as before, whichever files the swap had
// renamed.
TEST_F(FetchBesideWriter, AFetchBesideAKilledSwapThatNoWriterPutBackReadsTheKeptFiles) {
  std::vector<uint32_t> gone;
  for (uint32_t id = 2; id <= kRecords; id += 4) gone.push_back(id);
  ZKS_DeleteDBRec deletion = {1, static_cast<uint32_t>(gone.size()), gone.data()};
  ASSERT_EQ(ZKF_DeleteDBRecords(&deletion, 1, 0, nullptr), std::ssize(gone));
  const std::string saved = temporary.PathOf("saved");
  CopyFolder(dir.path(), saved);
  const Sight before = SightNow();
  BesideEachBrokenSwap(saved, [&] {
    const Sight seen = SightNow();
    EXPECT_EQ(seen.records.records, before.records.records) << Show(seen.records.failures);
    EXPECT_EQ(seen.prices.records, before.prices.records) << Show(seen.prices.failures);
  });
}

// An optimisation killed inside the swap of the record files leaves some new files in the places of old ones, and
// nobody marks them until the next writer puts the old ones back. A fetch meanwhile, by a descriptor opened then, gives
// each record as it was before the optimisation or after it, or refuses it: never the entries of one side read
// against the files of the other.
TEST_F(FetchBesideWriter, AFetchAfterASwapKilledAmidItGivesRecordsOfOneSideOrRefusesThem) {
  for (const uint32_t gone : {2U, 9U}) {
    ZKS_DeleteDBRec deletion = {1, 1, const_cast<uint32_t*>(&gone)};
    ASSERT_EQ(ZKF_DeleteDBRecords(&deletion, 1, 0, nullptr), 1);
  }
  const std::string saved = temporary.PathOf("saved");
  CopyFolder(dir.path(), saved);
  const Sight before = SightNow();
  const ZKS_OptimizeDB request = {.databaseID = 1};
  ASSERT_NE(ZKF_OptimizeDB(&request), 0);
  const Sight after = SightNow();

  BesideEachBrokenSwap(saved, [&] {
    EXPECT_TRUE(InAnotherProcess([&] {
      const Fetched read = FetchAll(OpenRecords(1).get());
      for (const auto& [id, fields] : read.records) {
        const auto old = before.records.records.find(id), now = after.records.records.find(id);
        EXPECT_TRUE((old != before.records.records.end() && fields == old->second) ||
                    (now != after.records.records.end() && fields == now->second))
            << id;
      }
      return true;
    }));
  });
}

// A reader of another process that read the record index before a change may read the data file at any moment until
// the change commits, as a system whose clock ticks coarsely gives it no sign of the writes; a rewrite of a record
// where it lies would reach it half done. So until the record index commits, the data file holds each record of before
// as the record index of before has it: the two read together as before, wherever the writer stands.
TEST(FetchBesideWriterOfLife, AnUpdateLeavesEachRecordOfBeforeWhereItLayUntilItCommits) {
  Life life;
  ASSERT_TRUE(life.steps[0].second() && life.LoadFile(life.first, 2) && life.LoadFile(life.second, 2));
  const auto change = [&] { return life.Update(3, kPrice, "8") && life.Update(2, kPrice, "5"); };
  const std::string saved = life.inputs.PathOf("saved");
  CopyFolder(life.dir.path(), saved);
  const std::map<uint32_t, Fields> before = LiveRecords();
  const std::string indexBefore = life.dir.Read("ZUN_1.IDX");

  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("stopped before write " + std::to_string(nth));
    CopyFolder(saved, life.dir.path());
    Peer writer = PausedWriter(kFaultWrite, nth, change);
    if (!writer.turns.Hear()) {
      EXPECT_TRUE(writer.Finished());
      break;
    }
    const bool uncommitted = life.dir.Read("ZUN_1.IDX") == indexBefore;
    const std::string dataNow = life.dir.Read("ZUN_1.data");
    EXPECT_TRUE(writer.turns.Tell(true) && writer.Finished());
    if (!uncommitted) continue;
    CopyFolder(saved, life.dir.path());
    life.dir.Write("ZUN_1.data", dataNow);
    ASSERT_EQ(LiveRecords(), before);
  }
}

}  // namespace
}  // namespace qmv::test
