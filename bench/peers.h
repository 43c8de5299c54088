// The yardsticks. Each stores the text and indexes word positions, without stemming, stop words or syncs.
#pragma once

#include "measure.h"

namespace bench {

void LoadFts5(const std::string& path, const Texts& records);
void OptimizeFts5(const std::string& path);
RecordIDs FindInFts5(const std::string& path, const std::string& word);
// Returns the bytes fetched.
size_t FetchFromFts5(const std::string& path, const RecordIDs& ids);

void LoadXapian(const std::string& path, const Texts& records);
RecordIDs FindInXapian(const std::string& path, const std::string& word);
// Returns the identifiers read, or the positions.
size_t ReadXapianPostings(const std::string& path, const Texts& terms, bool withPositions);
void ParseWithXapian(const Texts& records);

// Packs and unpacks each record at level 9.
void RoundTripZlib(const Texts& records);

}  // namespace bench
