// The context in which new and changed records are converted, stored and queued for the indexes: by loads, inserts,
// updates and copies.
#pragma once

#include "load/context/index_work.h"
#include "load/values/document_converter.h"
#include "raw/raw_descriptor.h"

namespace qmv {

// For records that another database has stored already.
constexpr uint32_t kNoRecordSizeLimit = INT32_MAX;

struct ZKS_LoadContext {
  IndexWork work;
  RawDescPtr raw;  // Null for a lexicon database. An edit has one without input, for its options and column controls.
  DocumentConverter documents;
  uint32_t loadNumber = 0;
  std::string userName;
  bool isEdit = false;
  // A range set: the records that the operation replaces, whose keys are therefore not taken. Not owned.
  std::span<const uint32_t> excludedRecords;

  // Of the record in hand.
  std::string recordCode;
  bool usedSerial = false;
  bool wasInterrupted = false;  // Before anything of it was stored.
};

using LoadContextPtr = std::unique_ptr<ZKS_LoadContext>;

// Null on failure. Without `raw` it opens a descriptor as the request says. A load or a copy `deletesLeftovers`
// (IndexWork).
[[nodiscard]] LoadContextPtr OpenLoadContext(const ZKS_LoadDBRec& request, RawDescPtr raw, uint32_t loadNumber,
                                             bool deletesLeftovers = false);

[[nodiscard]] bool AdvanceRecordSerial(ZKS_LoadContext& context);

// Queues a value of the record just stored, if its column's index takes that record. A temporary file passes to the
// queue.
[[nodiscard]] bool CollectColumnValue(IndexWork& work, ZKS_ColumnValue& value);

// Keeps the operation from indexing the columns that would take every record: those listed, or without a list all;
// with `sparesUnique`, not the index-at-load ones.
void ClearIndexAllThresholds(ZKS_LoadContext& context, std::optional<std::span<const uint32_t>> columnIDs,
                             bool sparesUnique);

}  // namespace qmv
