// Searches on several threads beside one thread that changes the database in every way that it can be changed.
#include <zunkit/file.h>
#include <zunkit/thread_flow.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <thread>

#include <qmvkernel/documents.h>
#include <qmvkernel/editing.h>

#include "fixtures/engine.h"

namespace qmv::test {
namespace {

enum : uint32_t { kName = 1, kTag, kBody };
constexpr uint64_t kCachePageSize = Z_CACHE_PAGE_SIZE;
constexpr int kReaders = 3, kRecordsPerLoad = 80;

// What a search of the database finds: the postings of the text and key indexes, every live record's values, and
// the counts of records and of the text index's keys.
struct Answer {
  KeyPositions body;
  KeyRecords names, tags;
  std::map<uint32_t, Fields> records;
  int32_t recordCount = 0, keyCount = 0;
  uint32_t highestID = 0;
  bool operator==(const Answer&) const = default;
};

Answer Search(uint32_t highestID) {
  Answer answer{IndexedPositions(1, kBody),
                IndexedRecords(1, kName),
                IndexedRecords(1, kTag),
                {},
                ZKF_CountDBRecords(1, nullptr)};
  answer.keyCount = ZKF_GetDBIndicesStatus(1, kBody, &answer.highestID);
  // As a host shows its hits: through one descriptor, while the index that found them is still open.
  const IndexDescPtr index(ZKF_OpenDBIndex(1, kBody, nullptr, nullptr, 0));
  const DataDescPtr data = OpenRecords(1);
  EXPECT_TRUE(index && data) << Z_GetLastError();
  for (uint32_t id = 1; data && id <= highestID; ++id) {
    if (std::optional<Fields> record = FetchRecord(data.get(), id)) answer.records[id] = *std::move(record);
  }
  return answer;
}

std::string Records(int first, int count) {
  std::string input;
  for (int i = first; i < first + count; ++i) {
    const std::string n = std::to_string(i);
    input += "<REC>\n<name>=n" + n + "\n<tag>=t" + std::to_string(i % 3) + "\n<body>=common word" + n + "\n";
  }
  return input;
}

// The terms of a query cut by the database's rules, each followed by its position.
std::string Cut(ZKS_WordParseEnv settings, const char* query) {
  ZKS_LEXENV env = {};
  if (!ZKF_LexicalParseInit(&env, &settings)) return "failed";
  env.phraseMode = kParseQuery;
  ZKS_LEXRESULT result;
  std::string terms = "failed";
  if (ZKF_LexicalPhrase(&env, query, nullptr, &result)) {
    terms.clear();
    for (const ZKS_LEXTERM& term : std::span(result.terms, result.count))
      terms += std::string(term.text) + "@" + std::to_string(term.position) + " ";
    ZKF_LexicalResultFree(&result, nullptr);
  }
  ZKF_LexicalParseFree(&env);
  return terms;
}

constexpr uint16_t kNewestLayout = 14;

// The spans of "word" in a document's filtered text, by its format's trace, after their count.
std::string Traced(uint16_t format, const std::string& path) {
  ZKF_TraceProc trace = nullptr;
  if (!ZKF_CheckTraceProc(format, &trace)) return "no trace";
  const ZKF_HitLocator everyWord = [](ZKS_TraceEnv* env, const ZKU_HitPoint** found, int* countOnly) {
    constexpr std::string_view kWord = "word";
    auto& spans = *static_cast<std::vector<ZKU_HitPoint>*>(env->context);
    const std::string_view filtered(env->text, env->length);
    for (size_t at = filtered.find(kWord); at != std::string_view::npos; at = filtered.find(kWord, at + 1))
      spans.push_back({.span = {static_cast<uint32_t>(at), 1, static_cast<uint16_t>(kWord.size() - 1)}});
    *found = spans.data();
    *countOnly = 0;
    return static_cast<int32_t>(spans.size());
  };
  std::vector<ZKU_HitPoint> hits;
  const int32_t count = trace(path.c_str(), kHitSpans, kCharsetUTF8, kNewestLayout, everyWord, &hits);
  std::string spans = std::to_string(count);
  for (const ZKU_HitPoint& hit : std::span(hits.data(), std::max(count, 0)))
    spans += " " + std::to_string(hit.span.offset);
  return spans;
}

// What a host shows of its hits: the filtered text of an HTML and an XML document, and the spans that a trace finds.
std::string Shown(const TempDir& dir, const std::string& name) {
  const std::string html = dir.Write(name + ".html", "<html><title>t</title><p>common <b>word1</b></p></html>"),
                    xml = dir.Write(name + ".xml", "<doc><p>common</p><p>word2</p></doc>"), text = html + ".txt";
  const bool htmlFiltered = ZKF_FilterHTML(html.c_str(), 1, text.c_str(), nullptr, 0, kCharsetUTF8, kNewestLayout);
  std::string shown = htmlFiltered ? ReadFile(text) : "failed";
  const bool xmlFiltered = ZKF_FilterXML(xml.c_str(), 1, text.c_str(), kCharsetUTF8, kNewestLayout);
  shown += "|" + (xmlFiltered ? ReadFile(text) : "failed");
  return shown + "|" + Traced(host::kHtml, html) + "|" + Traced(host::kXml, xml);
}

class SearchThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    host::Database& database = engine.Define();
    database.AddColumn("name", "CHAR", 20).indexAtLoad = 1;
    database.AddColumn("tag", "CHAR", 20);
    database.AddColumn("body", "DOCUMENT");
    ASSERT_TRUE(engine.Create());
  }

  [[nodiscard]] bool Load(HZTFLOW flow = nullptr) {
    const std::string path = engine.dir.Write("input", Records(loaded, kRecordsPerLoad));
    loaded += kRecordsPerLoad;
    ZKS_LoadDBRec load = {.databaseID = 1, .dataPath = path.c_str(), .threadFlow = flow};
    return ZKF_LoadDBRecords(&load, nullptr, 1, 0) == kRecordsPerLoad;
  }

  [[nodiscard]] static bool Update(uint32_t column, uint32_t id, std::string text) {
    ZKS_DBColumn value = {.columnId = column, .length = static_cast<uint32_t>(text.size() + 1), .data = text.data()};
    ZKS_UpdateDBRec update = {.databaseID = 1, .idCount = 1, .ids = &id, .columns = &value};
    return ZKF_UpdateDBRecords(&update, nullptr, 1, 0) == 1;
  }

  // Every change that a writer can make, each committed before the next begins.
  std::vector<std::function<bool()>> Changes() {
    return {
        [&] { return Load(); },
        [&] {
          std::string name = "inserted", body = "common inserted";
          ZKS_DBColumn bodyValue = {.columnId = kBody, .length = 16, .data = body.data()},
                       nameValue = {.columnId = kName, .length = 9, .data = name.data(), .next = &bodyValue};
          ZKS_InsertDBRec insert = {.databaseID = 1, .columns = &nameValue, .separator = ";"};
          return ZKF_InsertDBRecord(&insert, 1, 0) > 0;
        },
        [&] { return Update(kTag, 2, "rewritten"); },
        [&] { return Update(kBody, 3, "common versioned"); },
        [&] {
          uint32_t ids[] = {4, 5, 6};
          ZKS_DeleteDBRec request = {.databaseID = 1, .idCount = 3, .ids = ids};
          return ZKF_DeleteDBRecords(&request, 1, 0, nullptr) == 3;
        },
        [&] {
          const std::string path = engine.dir.Write("modify", "<REC>ID=7\n<body>=common modified\n");
          ZKS_ModifyDBRec modify = {.databaseID = 1, .dataPath = path.c_str()};
          return ZKF_ModifyDBRecords(&modify, nullptr, 1, 0) == 1;
        },
        [&] {
          const ZKS_OptimizeDB request = {.databaseID = 1};
          return ZKF_OptimizeDB(&request);
        },
        [&] {
          const ZKS_CreateDBIndexColumn column = {.columnID = kTag};
          ZKS_CreateDBIndex request = {.databaseID = 1, .columnCount = 1, .columns = &column};
          return ZKF_CreateDBIndices(&request);
        },
        [&] {
          const std::unique_ptr<S_ThreadFlow, Closer<Z_CloseThreadFlow>> flow(Z_CreateThreadFlow(4));
          return flow && Load(flow.get());
        },
        [&] { return Update(kBody, 1, "common again"); },
        [&] {
          uint32_t ids[] = {8, 9};
          ZKS_RemoveDBRec request = {.databaseID = 1, .idCount = 2, .ids = ids};
          return ZKF_RemoveDBRecords(&request, nullptr) == 2;
        },
        [&] {
          uint32_t id = 10;
          ZKS_DeleteDBRec request = {.databaseID = 1, .idCount = 1, .ids = &id};
          return ZKF_DeleteDBRecords(&request, 1, 0, nullptr) == 1 && ZKF_RecoverDBRecords(1, 0) == 1;
        },
        [&] { return Load(); },
        [&] {
          ZKS_DeleteDBRec everything = {.databaseID = 1};
          return ZKF_DeleteDBRecords(&everything, 1, 0, nullptr) >= 0;
        },
        [&] { return Load(); },
    };
  }

  Engine engine;
  int loaded = 1;
};

// Each reader searches all the while, and once more after each commit, when it must find what a search that began
// after the commit finds. Meanwhile queries are cut, documents filtered and hits traced, and the process's options
// change under all of them.
TEST_F(SearchThreads, FindWhatEachCommitLeft) {
  ASSERT_TRUE(Load());
  std::atomic<int> commits = 0;
  std::atomic<uint32_t> highestID = 0;
  Answer expected;
  std::barrier checked(kReaders + 1);
  const std::vector<std::function<bool()>> changes = Changes();
  const ZKS_WordParseEnv wordParse = engine.host.databases.at(1).dict.wordParse;
  const char* query = "common Word7, 中文检索 and more";
  const std::string terms = Cut(wordParse, query), shown = Shown(engine.dir, "main");
  ASSERT_THAT(terms, ::testing::HasSubstr("common@0"));
  ASSERT_THAT(shown, ::testing::Not(::testing::HasSubstr("fail")));
  {
    std::vector<std::jthread> threads;
    for (int r = 0; r < kReaders; ++r) {
      threads.emplace_back([&] {
        for (int seen = 0; seen < static_cast<int>(changes.size());) {
          const bool committed = commits.load() > seen;
          const Answer answer = Search(highestID.load() + kRecordsPerLoad);
          if (!committed) continue;
          EXPECT_EQ(answer, expected) << "after change " << seen;
          ++seen;
          checked.arrive_and_wait();
        }
      });
    }
    for (int r = 0; r < kReaders; ++r) {
      threads.emplace_back([&, r](std::stop_token stop) {
        while (!stop.stop_requested()) {
          ASSERT_EQ(Cut(wordParse, query), terms);
          ASSERT_EQ(Shown(engine.dir, "reader" + std::to_string(r)), shown);
        }
      });
    }
    threads.emplace_back([&](std::stop_token stop) {
      for (uint32_t round = 0; !stop.stop_requested(); ++round) {
        // The cache of open indexes stops and starts again, with another capacity each time.
        constexpr uint32_t kCapacities = 3;
        ZKS_MaintDBOption options = Engine::DefaultOptions();
        options.cacheCapacity = round % kCapacities;
        options.cacheKeepSeconds = round % 2;
        EXPECT_TRUE(ZKF_SetDBMaintOption(&options));
        if (options.cacheCapacity == 0) ZKF_AuditDBMaint();
        // So does the read cache: off, a page or two, and roomy.
        const uint64_t readCacheLimits[] = {0, kCachePageSize, 3 * kCachePageSize, uint64_t{1} << 26};
        Z_SetReadCacheLimit(readCacheLimits[round % std::size(readCacheLimits)]);
      }
    });
    for (size_t c = 0; c < changes.size(); ++c) {
      // A failure must not leave the readers waiting for a commit: each change counts as one.
      EXPECT_TRUE(changes[c]()) << "change " << c << ": " << Z_GetLastError();
      const DataDescPtr data(ZKF_OpenDBData(nullptr, 1));
      highestID = data ? ZKF_GetDBDataMaxID(data.get()) : 0;
      expected = Search(highestID);
      ++commits;
      checked.arrive_and_wait();
    }
    for (std::jthread& thread : threads) thread.request_stop();
  }
  Z_SetReadCacheLimit(Z_READ_CACHE_DEFAULT_LIMIT);
  // Every live record has the common word, and is found by it and by its name.
  EXPECT_EQ(static_cast<int32_t>(expected.records.size()), expected.recordCount);
  for (const auto& [id, fields] : expected.records) {
    EXPECT_TRUE(expected.body["common"].contains(id)) << id;
    EXPECT_THAT(expected.names[fields.at(kName)], ::testing::Contains(id));
  }
}

}  // namespace
}  // namespace qmv::test
