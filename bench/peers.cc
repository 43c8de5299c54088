#include "peers.h"

#include <sqlite3.h>
#include <unistd.h>
#include <xapian.h>
#include <zlib.h>

#include <filesystem>
#include <limits>

#include "kit/owned.h"

namespace bench {
namespace {

constexpr const char* kTokenizer = "unicode61";  // The one that an FTS5 table uses unless told otherwise.

using Statement = std::unique_ptr<sqlite3_stmt, qmv::Closer<sqlite3_finalize>>;

Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  Require(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, sql);
  return Statement(statement);
}

// Steps a statement that selects one column of integers with one text bound, and resets it.
template <typename Row>
void SelectFor(sqlite3_stmt* statement, const std::string& text, Row row) {
  sqlite3_bind_text(statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  while (sqlite3_step(statement) == SQLITE_ROW) row(statement);
  Require(sqlite3_reset(statement) == SQLITE_OK, "select");
}

// Steps the fetch of one record and hands its text to `use` before the statement is reset.
template <typename Use>
void FetchOne(sqlite3_stmt* select, uint32_t id, Use use) {
  sqlite3_bind_int64(select, 1, id);
  Require(sqlite3_step(select) == SQLITE_ROW, "fetch");
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
  Require(text != nullptr, "fetch");
  use(std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(select, 0))));
  Require(sqlite3_reset(select) == SQLITE_OK, "fetch");
}

fts5_api* FindFts5(sqlite3* db) {
  fts5_api* api = nullptr;
  const Statement select = Prepare(db, "SELECT fts5(?1)");
  sqlite3_bind_pointer(select.get(), 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(select.get());
  Require(api != nullptr, "find FTS5's interface");
  return api;
}

int CountToken(void* count, int, const char*, int, int, int) {
  ++*static_cast<size_t*>(count);
  return SQLITE_OK;
}

Xapian::Document TermsOf(Xapian::TermGenerator& generator, const std::string& text) {
  Xapian::Document document;
  generator.set_document(document);
  generator.index_text(text);
  return document;
}

// Runs one whole buffer through a stream that has been reset, and returns the bytes it gave.
template <typename Step>
size_t RunZlib(z_stream& stream, Step step, const void* in, size_t size, std::vector<Bytef>& out) {
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  Require(step(&stream, Z_FINISH) == Z_STREAM_END, "zlib");
  return stream.total_out;
}

}  // namespace

// The statements of the reads, each prepared once for the read transaction and reused by every round.
struct Fts5::Reads {
  explicit Reads(sqlite3* db)
      : find(Prepare(db, "SELECT rowid FROM records(?) ORDER BY rowid")),
        fetch(Prepare(db, "SELECT body FROM records WHERE rowid = ?")),
        instances(Prepare(db, "SELECT count(*) FROM temp.instances WHERE term = ?")) {}
  Statement find, fetch, instances;
};

Fts5::Fts5(std::string path) : path_(std::move(path)) {}

Fts5::~Fts5() {
  reads_.reset();
  sqlite3_close(db_);
}

void Fts5::EndReads() {
  if (!reads_) return;
  reads_.reset();
  Run("COMMIT");
}

// Without syncs, as the engine's writes, but with the rollback journal, which keeps a transaction whole when the
// process is killed inside it, as the engine keeps a batch.
void Fts5::Open() {
  reads_.reset();  // Closing rolls the read transaction back.
  sqlite3_close(db_);
  Require(sqlite3_open(path_.c_str(), &db_) == SQLITE_OK, "open SQLite");
  Run("PRAGMA synchronous=OFF; PRAGMA cache_size=-" + std::to_string(kReadCacheMegabytes * 1024));
}

void Fts5::Run(const std::string& sql) {
  Require(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sql.c_str());
}

// The read transaction begins at the first read and lasts, so that each read after it finds the cache valid. A
// process that has not made the table opens it as it stands.
Fts5::Reads& Fts5::Read() {
  if (!db_) Open();
  if (!reads_) {
    Run("BEGIN; CREATE VIRTUAL TABLE IF NOT EXISTS temp.instances USING fts5vocab(main, records, instance)");
    reads_ = std::make_unique<Reads>(db_);
  }
  return *reads_;
}

void Fts5::Create() {
  reads_.reset();
  sqlite3_close(db_);
  db_ = nullptr;
  std::filesystem::remove(path_);
  Open();
  Run("CREATE VIRTUAL TABLE records USING fts5(body)");
}

void Fts5::Load(const Texts& records) {
  EndReads();
  Run("BEGIN");
  const Statement insert = Prepare(db_, "INSERT INTO records VALUES (?)");
  for (const std::string& record : records) {
    sqlite3_bind_text(insert.get(), 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    Require(sqlite3_step(insert.get()) == SQLITE_DONE && sqlite3_reset(insert.get()) == SQLITE_OK, "insert");
  }
  Run("COMMIT");
}

void Fts5::Optimize() {
  Open();
  Run("INSERT INTO records(records) VALUES ('optimize'); VACUUM");
}

double Fts5::Megabytes() const { return static_cast<double>(std::filesystem::file_size(path_)) / kMegabyte; }

RecordIDs Fts5::Find(const std::string& word) {
  RecordIDs ids;
  SelectFor(Read().find.get(), word, [&](sqlite3_stmt* row) { ids.push_back(sqlite3_column_int(row, 0)); });
  return ids;
}

size_t Fts5::Fetch(const RecordIDs& ids) {
  sqlite3_stmt* select = Read().fetch.get();
  size_t bytes = 0;
  for (const uint32_t id : ids) FetchOne(select, id, [&](std::string_view text) { bytes += text.size(); });
  return bytes;
}

std::string Fts5::Text(uint32_t id) {
  std::string text;
  FetchOne(Read().fetch.get(), id, [&](std::string_view fetched) { text = fetched; });
  return text;
}

size_t Fts5::CountPositions(const Texts& terms) {
  sqlite3_stmt* select = Read().instances.get();
  size_t count = 0;
  for (const std::string& term : terms)
    SelectFor(select, term, [&](sqlite3_stmt* row) { count += sqlite3_column_int64(row, 0); });
  return count;
}

size_t Fts5::Tokenize(const Texts& records) {
  if (!db_) Open();
  fts5_api* api = FindFts5(db_);
  void* userData = nullptr;
  fts5_tokenizer methods = {};
  Fts5Tokenizer* tokenizer = nullptr;
  Require(api->xFindTokenizer(api, kTokenizer, &userData, &methods) == SQLITE_OK &&
              methods.xCreate(userData, nullptr, 0, &tokenizer) == SQLITE_OK,
          "make FTS5's tokenizer");
  const std::unique_ptr<Fts5Tokenizer, void (*)(Fts5Tokenizer*)> owned(tokenizer, methods.xDelete);
  size_t count = 0;
  for (const std::string& record : records) {
    Require(methods.xTokenize(tokenizer, &count, FTS5_TOKENIZE_DOCUMENT, record.data(), static_cast<int>(record.size()),
                              CountToken) == SQLITE_OK,
            "tokenize");
  }
  return count;
}

struct XapianIndex::Reader {
  explicit Reader(const std::string& path) : database(path) {}
  Xapian::Database database;
};

XapianIndex::XapianIndex(std::string path) : path_(std::move(path)) {}

XapianIndex::~XapianIndex() = default;

void XapianIndex::Load(const Texts& records) {
  reader_.reset();
  Xapian::WritableDatabase database(path_, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_NO_SYNC);
  Xapian::TermGenerator generator;
  for (const std::string& record : records) {
    Xapian::Document document = TermsOf(generator, record);
    document.set_data(record);
    database.add_document(document);
  }
  database.commit();
  database.close();
  reader_ = std::make_unique<Reader>(path_);
}

// A process that has not loaded the database opens it as it stands.
Xapian::Database& XapianIndex::Database() {
  if (!reader_) reader_ = std::make_unique<Reader>(path_);
  return reader_->database;
}

RecordIDs XapianIndex::Find(const std::string& word) {
  return {Database().postlist_begin(word), Database().postlist_end(word)};
}

size_t XapianIndex::ReadIdentifiers(const Texts& terms) {
  RecordIDs ids;
  size_t count = 0;
  for (const std::string& term : terms) {
    ids.assign(Database().postlist_begin(term), Database().postlist_end(term));
    count += ids.size();
  }
  return count;
}

RustJieba::RustJieba(const std::string& script, const std::string& dictionary, const std::string& texts)
    : child_(StartChild({"node", script, dictionary, texts}, STDOUT_FILENO)) {
  if (child_.pid <= 0) {
    failure_ = "node cannot be started";
    return;
  }
  // The process says "ready" once it has its dictionary and texts, or something else on its way out.
  if (const std::string answer = ReadAnswer(child_); answer != "ready")
    failure_ = answer.empty() ? "node ended" : answer;
}

// How the process ended has shown in its answers.
RustJieba::~RustJieba() { (void)EndChild(child_); }

double RustJieba::Cut() {
  constexpr double kFailedCut = std::numeric_limits<double>::infinity();
  double seconds = 0;
  if (!failure_.empty()) return kFailedCut;
  if (std::fputs("cut\n", child_.requests) < 0 || std::fflush(child_.requests) != 0)
    failure_ = "node ended before a cut";
  else if (const std::string answer = ReadAnswer(child_);
           std::sscanf(answer.c_str(), "%lf %zu", &seconds, &words_) != 2)
    failure_ = answer.empty() ? "node ended during a cut" : answer;
  return failure_.empty() ? seconds : kFailedCut;
}

size_t RoundTripZlib(const Texts& records) {
  constexpr int kMemoryLevel = 8;
  z_stream packer = {}, unpacker = {};
  deflateInit2(&packer, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, kMemoryLevel, Z_DEFAULT_STRATEGY);
  inflateInit2(&unpacker, -MAX_WBITS);
  std::vector<Bytef> packed(compressBound(std::ranges::max(records, {}, &std::string::size).size())),
      plain(packed.size());
  size_t total = 0;
  for (const std::string& record : records) {
    const size_t size = RunZlib(packer, deflate, record.data(), record.size(), packed);
    Require(RunZlib(unpacker, inflate, packed.data(), size, plain) == record.size(), "zlib round trip");
    total += size;
    deflateReset(&packer);
    inflateReset(&unpacker);
  }
  deflateEnd(&packer);
  inflateEnd(&unpacker);
  return total;
}

}  // namespace bench
