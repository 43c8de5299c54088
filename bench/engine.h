// This engine as a contestant: one database of one DOCUMENT column, through the shared library's exports.
#pragma once

#include "host/memory_host.h"
#include "measure.h"

namespace bench {

struct LoadOptions {
  bool compressed = false;
  bool parallel = false;
  int copies = 1;  // The input is loaded so many times over.
};

class Engine {
 public:
  explicit Engine(std::string folder);
  ~Engine();

  // Makes the database anew, empty.
  void Create(const LoadOptions& options);
  void Load(const std::string& taggedFile, const LoadOptions& options);
  void Optimize();
  void Insert(const std::string& text);

  // The index's terms in their order, each with the number of its records.
  std::vector<std::pair<std::string, uint32_t>> Terms();
  RecordIDs Find(const std::string& word);
  // Returns the identifiers read, or the positions.
  size_t ReadPostings(const Texts& terms, bool withPositions);
  // Returns the bytes fetched.
  size_t Fetch(const RecordIDs& ids);

  // From here on Parse cuts Chinese by these words.
  void UseSegmentDictionary(const std::string& source);
  void Parse(const Texts& records);

 private:
  std::string folder_;
  host::MemoryHost host_;
  uint32_t segmentDictionary_ = 0;
};

// Packs and unpacks each record. The method is not exported, so this one goes to the codec layer.
void RoundTripGzip(const Texts& records);

}  // namespace bench
