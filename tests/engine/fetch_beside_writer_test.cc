#include <qmvkernel/editing.h>
#include <qmvkernel/errors.h>
#include <zunkit/error.h>

#include <algorithm>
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

  // A change of another process that is under way, stopped before each of its operations of `kinds` until descriptors
  // here, one opened before it and two in the middle of it (of every column, and of the price alone), have fetched
  // every record. Each record is as before the change or after it, and no fetch fails. A fetch that meets the change
  // half done asks the host whether to stop as it waits, and that lets the change go on.
  void FetchAmidChange(uint32_t kinds, const std::function<bool()>& change) {
    const std::string saved = temporary.PathOf("saved");
    CopyFolder(dir.path(), saved);
    const Fetched before = FetchAll(OpenRecords(1).get());
    const Fetched pricesBefore = FetchAll(OpenPrices().get());
    ASSERT_TRUE(change());
    const Fetched after = FetchAll(OpenRecords(1).get());
    const Fetched pricesAfter = FetchAll(OpenPrices().get());
    ASSERT_NE(before.records, after.records);
    ASSERT_TRUE(pricesBefore.failures.empty() && pricesAfter.failures.empty());

    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE("stopped before operation " + std::to_string(nth));
      CopyFolder(saved, dir.path());
      const DataDescPtr kept = OpenRecords(1);
      ASSERT_EQ(FetchAll(kept.get()).records, before.records);
      Peer writer = PausedWriter(kinds, nth, change);
      if (!writer.turns.Hear()) {
        EXPECT_TRUE(writer.Finished());
        break;
      }
      bool letGo = false;
      const auto letGoOn = [&] { return std::exchange(letGo, true) || writer.turns.Tell(true); };
      host.interrupt = [&](int) { return !letGoOn(); };
      const Fetched prices = FetchAll(OpenPrices().get());
      const Fetched fresh = FetchAll(OpenRecords(1).get());
      const Fetched walk = FetchAll(kept.get());
      host.interrupt = nullptr;
      EXPECT_TRUE(letGoOn() && writer.Finished());

      for (const auto& [read, was, is] : {std::tuple(&fresh, &before, &after), std::tuple(&walk, &before, &after),
                                          std::tuple(&prices, &pricesBefore, &pricesAfter)}) {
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

}  // namespace
}  // namespace qmv::test
