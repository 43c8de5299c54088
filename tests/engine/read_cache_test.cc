#include <zunkit/file.h>

#include <atomic>
#include <random>
#include <thread>

#include <qmvkernel/editing.h>
#include <qmvkernel/errors.h>

#include "fixtures/engine.h"
#include "fixtures/other_process.h"

namespace qmv::test {
namespace {

enum : uint32_t { kBody = 1 };

struct ReadCache : Engine, testing::Test {
  ReadCache() {
    Define().AddColumn("body", "DOCUMENT");
    EXPECT_TRUE(Create());
  }
  ~ReadCache() override {
    Z_SetReadCacheLimit(Z_READ_CACHE_DEFAULT_LIMIT);
    Z_SetDefaultReadCacheLimit(limit);  // As the engine would.
  }

  static std::string Records(std::string_view word, int count, int size = 0) {
    std::string input;
    for (int i = 0; i < count; ++i) {
      input += "<REC>\n<body>=" + std::string(word) + " " + std::string(size, 'z') + "\n";
    }
    return input;
  }

  const uint64_t limit = Z_GetReadCacheLimit();
};

TEST_F(ReadCache, AReaderSeesWhatAnotherProcessCommittedBeforeItOpened) {
  ASSERT_EQ(Load(Records("alpha", 3)), 3);
  EXPECT_EQ(FetchRecord(1, 3), (Fields{{kBody, "alpha "}}));
  EXPECT_EQ(IndexedRecords(1, kBody)["alpha"].size(), 3u);

  ASSERT_TRUE(InAnotherProcess([&] { return Load(Records("beta", 3)) == 3; }));
  EXPECT_EQ(FetchRecord(1, 6), (Fields{{kBody, "beta "}}));
  EXPECT_EQ(IndexedRecords(1, kBody)["beta"].size(), 3u);

  // An optimisation puts new files in place of the old ones.
  ASSERT_TRUE(InAnotherProcess([&] {
    const ZKS_OptimizeDB request = {.databaseID = 1};
    return Load(Records("gamma", 2)) == 2 && ZKF_OptimizeDB(&request);
  }));
  EXPECT_EQ(FetchRecord(1, 8), (Fields{{kBody, "gamma "}}));
  const KeyRecords keys = IndexedRecords(1, kBody);
  EXPECT_EQ(keys.at("gamma"), (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(keys.at("alpha").size(), 3u);
}

// Reader threads fetch records in any order, each pass through a descriptor of its own, while a writer rewrites them
// with texts of other lengths: each version is a record of its own, with its image and text in other places of the data
// and the text file, and the one before is deleted. Every record that a reader gets is whole, as it was written; one
// that it misses is deleted or not yet written.
TEST_F(ReadCache, ReaderThreadsFetchWholeRecordsBesideAWriterThatMovesThem) {
  constexpr uint32_t kRecords = 20, kVersions = 6, kReaders = 2, kLongest = 7000;
  const auto body = [](uint32_t id) {
    const uint32_t version = (id - 1) / kRecords;
    return "r" + std::to_string(id) + " " + std::string((id * 2311) % kLongest, static_cast<char>('a' + version));
  };
  const auto write = [&](uint32_t version) {
    std::string input;
    for (uint32_t id = version * kRecords + 1; id <= (version + 1) * kRecords; ++id) {
      input +=
          (version == 0 ? "<REC>\n" : "<REC>ID=" + std::to_string(id - kRecords) + "\n") + "<body>=" + body(id) + "\n";
    }
    if (version == 0) return Load(input) == kRecords;
    const std::string path = dir.Write("modify", input);
    ZKS_ModifyDBRec request = {.databaseID = 1, .dataPath = path.c_str()};
    return ZKF_ModifyDBRecords(&request, nullptr, 1, 0) == kRecords;
  };
  ASSERT_TRUE(write(0));

  std::atomic<bool> written = false;
  std::atomic<uint32_t> found = 0;
  std::vector<std::jthread> readers;
  for (uint32_t reader = 0; reader < kReaders; ++reader) {
    readers.emplace_back([&, reader] {
      std::mt19937 random(reader);
      while (!written) {
        const DataDescPtr data = OpenRecords(1);
        ASSERT_TRUE(data);
        for (uint32_t fetch = 0; fetch < kRecords; ++fetch) {
          const uint32_t id = 1 + random() % ((kVersions + 1) * kRecords);
          const std::optional<Fields> fields = FetchRecord(data.get(), id);
          if (!fields) {
            EXPECT_EQ(Z_GetLastError(), kErrRecordNotFound) << id;
            continue;
          }
          EXPECT_EQ(fields->at(kBody), body(id)) << id;
          ++found;
        }
      }
    });
  }
  bool rewritten = true;
  for (uint32_t version = 1; version <= kVersions && rewritten; ++version) rewritten = write(version);
  written = true;
  readers.clear();
  EXPECT_TRUE(rewritten) << Z_GetLastError();
  EXPECT_GT(found, 0u);
  for (uint32_t id = kVersions * kRecords + 1; id <= (kVersions + 1) * kRecords; ++id) {
    EXPECT_EQ(FetchRecord(1, id), (Fields{{kBody, body(id)}})) << id;
  }
}

// Half of what the host configures.
TEST_F(ReadCache, KeepsWithinTheHostsMemory) {
  host.config.memorySize = 2;
  ASSERT_EQ(Load(Records("word", 600, 4000)), 600);
  for (uint32_t id = 1; id <= 600; ++id) ASSERT_TRUE(FetchRecord(1, id)) << id;
  EXPECT_EQ(Z_GetReadCacheLimit(), uint64_t{1} << 20);
  EXPECT_GT(Z_GetReadCacheBytes(), 0u);
  EXPECT_LE(Z_GetReadCacheBytes(), uint64_t{1} << 20);
}

// The configured memory gives the bound only until the host sets one, which then holds whatever it configures, and
// again once the host gives its own up.
TEST_F(ReadCache, KeepsTheHostsOwnBoundOverItsConfiguredMemoryUntilItGivesItUp) {
  constexpr uint64_t kMegabyte = uint64_t{1} << 20;
  ASSERT_EQ(Load(Records("word", 3)), 3);
  const auto boundOnceOpenedWith = [&](uint32_t megabytes) {
    host.config.memorySize = megabytes;
    EXPECT_TRUE(FetchRecord(1, 1));
    EXPECT_EQ(IndexedRecords(1, kBody)["word"].size(), 3u);
    return Z_GetReadCacheLimit();
  };
  EXPECT_EQ(boundOnceOpenedWith(2), kMegabyte);
  EXPECT_EQ(boundOnceOpenedWith(8), 4 * kMegabyte);
  Z_SetReadCacheLimit(3 * kMegabyte);
  EXPECT_EQ(boundOnceOpenedWith(8), 3 * kMegabyte);
  EXPECT_EQ(boundOnceOpenedWith(2), 3 * kMegabyte);
  Z_SetReadCacheLimit(Z_READ_CACHE_DEFAULT_LIMIT);
  EXPECT_EQ(Z_GetReadCacheLimit(), kMegabyte) << "the default of the last opening";
  EXPECT_EQ(boundOnceOpenedWith(2), kMegabyte);
  EXPECT_EQ(boundOnceOpenedWith(6), 3 * kMegabyte);
}

// A data descriptor keeps the record index's header of its opening, whatever this process commits later: its highest
// identifier and its count stay, a record added since is not found, and a descriptor opened afterwards finds it.
TEST_F(ReadCache, ADataDescriptorCountsAsAtItsOpeningAfterALoadOfItsOwnProcess) {
  ASSERT_EQ(Load(Records("alpha", 3)), 3);
  const DataDescPtr kept = OpenRecords(1);
  ASSERT_TRUE(kept);
  ASSERT_EQ(Load(Records("beta", 3)), 3);
  EXPECT_EQ(ZKF_GetDBDataMaxID(kept.get()), 3u);
  EXPECT_EQ(ZKF_GetDBDataCount(kept.get()), 3u);
  EXPECT_EQ(FetchRecord(kept.get(), 2), (Fields{{kBody, "alpha "}}));
  EXPECT_EQ(FetchRecord(kept.get(), 5), std::nullopt);
  EXPECT_EQ(Z_GetLastError(), kErrRecordNotFound);
  const DataDescPtr fresh = OpenRecords(1);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(ZKF_GetDBDataMaxID(fresh.get()), 6u);
  EXPECT_EQ(FetchRecord(fresh.get(), 5), (Fields{{kBody, "beta "}}));
}

}  // namespace
}  // namespace qmv::test
