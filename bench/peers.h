// The yardsticks, each configured as its own documentation advises. Each stores the text plain and indexes word
// positions, without stemming, stop words or syncs; a commit is atomic against a killed process, as the engine's
// batches are.
#pragma once

#include <cstdio>
#include <memory>

#include "measure.h"
#include "worker.h"

struct sqlite3;
namespace Xapian {
class Database;
}

namespace bench {

// One FTS5 table in one SQLite file, on one connection that stays open, with the engine's read cache's size and the
// default rollback journal. Reads run in one read transaction, with statements prepared once for it, from the first
// read after a load until the next load or optimisation.
class Fts5 {
 public:
  explicit Fts5(std::string path);
  ~Fts5();

  // Makes the table anew, empty.
  void Create();
  // Loads the table in one transaction.
  void Load(const Texts& records);
  void Optimize();
  double Megabytes() const;

  RecordIDs Find(const std::string& word);
  std::string Text(uint32_t id);
  // Returns the bytes fetched.
  size_t Fetch(const RecordIDs& ids);
  // Reads every position of the terms through the instance vocabulary; returns their number.
  size_t CountPositions(const Texts& terms);
  size_t CountPositions(const std::string& term) { return CountPositions(Texts{term}); }
  // Cuts the texts with the tokenizer that the table uses; returns the number of tokens.
  size_t Tokenize(const Texts& records);

 private:
  struct Reads;

  void Open();
  void Run(const std::string& sql);
  Reads& Read();
  void EndReads();

  std::string path_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Reads> reads_;  // While the read transaction lasts.
};

// One Xapian database, loaded through its term generator and then kept open for reading.
class XapianIndex {
 public:
  explicit XapianIndex(std::string path);
  ~XapianIndex();

  void Load(const Texts& records);
  RecordIDs Find(const std::string& word);
  // Reads every identifier of the terms; returns their number.
  size_t ReadIdentifiers(const Texts& terms);

 private:
  struct Reader;
  Xapian::Database& Database();

  std::string path_;
  std::unique_ptr<Reader> reader_;
};

// The Rust jieba, in a node process that the bench starts and that times its own cuts as Seconds does.
class RustJieba {
 public:
  // Runs `script` with node over the texts, one a line, and the dictionary; Failure says why when it cannot.
  RustJieba(const std::string& script, const std::string& dictionary, const std::string& texts);
  ~RustJieba();
  RustJieba(const RustJieba&) = delete;
  RustJieba& operator=(const RustJieba&) = delete;

  // Empty while the process stands ready.
  const std::string& Failure() const { return failure_; }
  // Cuts every text once, without the hidden Markov model; returns the seconds that the process measured. When the
  // process fails, Failure says why from then on and the seconds are infinite, so that no loop of cuts waits on it.
  double Cut();
  size_t words() const { return words_; }

 private:
  Child child_;
  std::string failure_;
  size_t words_ = 0;
};

// Packs and unpacks each record at level 9; returns the bytes packed.
size_t RoundTripZlib(const Texts& records);

}  // namespace bench
