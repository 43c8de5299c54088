// The turns that the bench runs in processes of their own (see worker.h), and what the bench and they agree on.
#pragma once

#include <cstddef>

namespace bench {

constexpr int kGrowth = 8;

// Lists that a turn of "agree" writes into the folder, one a line, for the turns that read them.
constexpr const char* kKeyOrderTerms = "terms-keyorder.txt";
constexpr const char* kRandomOrderTerms = "terms-random.txt";
constexpr const char* kCommonestTerms = "terms-commonest.txt";
constexpr const char* kFetchedRecords = "fetched-records.txt";

// The tokenisers part on apostrophes, points and hyphens, and on numbers with a point, so a few terms may differ
// between the engine and a peer, each by a few of what it reads. More than one term in so many, or more than one
// thing read in so many, means that the two do different work.
constexpr size_t kDifferingTermsShare = 20, kDifferingReadShare = 20;

// Runs the turn that `bench --turn FOLDER NAME ARGUMENTS...` names; returns the process's status.
int RunTurnHere(int argc, char** argv);

}  // namespace bench
