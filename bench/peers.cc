#include "peers.h"

#include <sqlite3.h>
#include <xapian.h>
#include <zlib.h>

#include "kit/owned.h"

namespace bench {
namespace {

struct Sqlite {
  explicit Sqlite(const std::string& path) {
    Require(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "open SQLite");
    Run("PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-" +
        std::to_string(kCacheMegabytes * 1024));
  }
  ~Sqlite() { sqlite3_close(db); }

  void Run(const std::string& sql) {
    Require(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sql.c_str());
  }
  auto Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    Require(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, sql);
    return std::unique_ptr<sqlite3_stmt, qmv::Closer<sqlite3_finalize>>(statement);
  }

  sqlite3* db = nullptr;
};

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

void LoadFts5(const std::string& path, const Texts& records) {
  Sqlite sqlite(path);
  sqlite.Run("CREATE VIRTUAL TABLE records USING fts5(body); BEGIN");
  const auto insert = sqlite.Prepare("INSERT INTO records VALUES (?)");
  for (const std::string& record : records) {
    sqlite3_bind_text(insert.get(), 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    Require(sqlite3_step(insert.get()) == SQLITE_DONE && sqlite3_reset(insert.get()) == SQLITE_OK, "insert");
  }
  sqlite.Run("COMMIT");
}

void OptimizeFts5(const std::string& path) {
  Sqlite(path).Run("INSERT INTO records(records) VALUES ('optimize'); VACUUM");
}

RecordIDs FindInFts5(const std::string& path, const std::string& word) {
  Sqlite sqlite(path);
  const auto select = sqlite.Prepare("SELECT rowid FROM records(?) ORDER BY rowid");
  sqlite3_bind_text(select.get(), 1, word.c_str(), -1, SQLITE_STATIC);
  RecordIDs ids;
  while (sqlite3_step(select.get()) == SQLITE_ROW) ids.push_back(sqlite3_column_int(select.get(), 0));
  return ids;
}

size_t FetchFromFts5(const std::string& path, const RecordIDs& ids) {
  Sqlite sqlite(path);
  sqlite.Run("BEGIN");
  const auto select = sqlite.Prepare("SELECT body FROM records WHERE rowid = ?");
  size_t bytes = 0;
  for (const uint32_t id : ids) {
    sqlite3_bind_int64(select.get(), 1, id);
    Require(sqlite3_step(select.get()) == SQLITE_ROW && sqlite3_column_text(select.get(), 0), "fetch");
    bytes += sqlite3_column_bytes(select.get(), 0);
    sqlite3_reset(select.get());
  }
  return bytes;
}

void LoadXapian(const std::string& path, const Texts& records) {
  Xapian::WritableDatabase database(path, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_NO_SYNC);
  Xapian::TermGenerator generator;
  for (const std::string& record : records) {
    Xapian::Document document = TermsOf(generator, record);
    document.set_data(record);
    database.add_document(document);
  }
  database.commit();
}

RecordIDs FindInXapian(const std::string& path, const std::string& word) {
  const Xapian::Database database(path);
  return {database.postlist_begin(word), database.postlist_end(word)};
}

size_t ReadXapianPostings(const std::string& path, const Texts& terms, bool withPositions) {
  const Xapian::Database database(path);
  size_t count = 0;
  for (const std::string& term : terms) {
    for (auto posting = database.postlist_begin(term); posting != database.postlist_end(term); ++posting) {
      count += withPositions ? std::distance(posting.positionlist_begin(), posting.positionlist_end()) : *posting != 0;
    }
  }
  return count;
}

void ParseWithXapian(const Texts& records) {
  Xapian::TermGenerator generator;
  for (const std::string& record : records) TermsOf(generator, record);
}

void RoundTripZlib(const Texts& records) {
  constexpr int kMemoryLevel = 8;
  z_stream packer = {}, unpacker = {};
  deflateInit2(&packer, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, kMemoryLevel, Z_DEFAULT_STRATEGY);
  inflateInit2(&unpacker, -MAX_WBITS);
  std::vector<Bytef> packed(compressBound(std::ranges::max(records, {}, &std::string::size).size())),
      plain(packed.size());
  for (const std::string& record : records) {
    const size_t size = RunZlib(packer, deflate, record.data(), record.size(), packed);
    Require(RunZlib(unpacker, inflate, packed.data(), size, plain) == record.size(), "zlib round trip");
    deflateReset(&packer);
    inflateReset(&unpacker);
  }
  deflateEnd(&packer);
  inflateEnd(&unpacker);
}

}  // namespace bench
