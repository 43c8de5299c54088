// This engine as a contestant: one database of one DOCUMENT column, through the shared library's exports.
#pragma once

#include <qmvkernel/index.h>
#include <qmvkernel/storage.h>

#include <memory>
#include <string_view>

#include "host/memory_host.h"
#include "kit/owned.h"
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

  // Makes the database anew, empty. This and the other writes close the readers first.
  void Create(const LoadOptions& options);
  void Load(const std::string& taggedFile, const LoadOptions& options);
  void Optimize();
  void Insert(const std::string& text);

  // The reads open the index or the data file once and keep it open, as a host's reader would.

  // The index's terms in their order, each with the number of its records.
  std::vector<std::pair<std::string, uint32_t>> Terms();
  RecordIDs Find(const std::string& word);
  // Reads every identifier of the terms, or every position; returns their number.
  size_t ReadPostings(const Texts& terms, bool withPositions);
  // The record's text, as long as the data descriptor's record set holds it: until the next fetch.
  std::string_view Text(uint32_t id);
  // Returns the bytes fetched.
  size_t Fetch(const RecordIDs& ids);

  // From here on Parse cuts Chinese by these words.
  void UseSegmentDictionary(const std::string& source);
  // Returns the number of terms.
  size_t Parse(const Texts& records);

 private:
  ZKS_INDEXDesc* Index();
  ZKS_DATADesc* Data();
  void CloseReaders();

  std::string folder_;
  host::MemoryHost host_;
  uint32_t segmentDictionary_ = 0;
  std::unique_ptr<ZKS_INDEXDesc, qmv::Closer<ZKF_CloseDBIndex>> index_;
  std::unique_ptr<ZKS_DATADesc, qmv::Closer<ZKF_CloseDBData>> data_;
};

// Packs and unpacks each record; returns the bytes packed. The method is not exported, so this one goes to the codec
// layer.
size_t RoundTripGzip(const Texts& records);

}  // namespace bench
