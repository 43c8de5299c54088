// Rewriting records, for updates and modifications. A pass goes one of two ways:
//
//   in place   The keys of the changed columns leave their indexes, the records are written under their own
//              identifiers, and the keys return.
//   versioned  When an indexed text changes. Each record is stored and indexed as a new one, linked to the old one, and
//              that is deleted.
#pragma once

#include <functional>

#include "edit/change_notes.h"
#include "load/load_report.h"
#include "load/record_conversion.h"

namespace qmv {

// The password that leaves the stored one, as kAttributeNotGiven does for the other attributes.
constexpr std::string_view kNoPasswordGiven = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";

// Where the records' new identifiers go: into the host's array, and when that is full, all of them into a file.
struct NewIDList {
  uint32_t capacity = 0;  // 0: nowhere.
  uint32_t* array = nullptr;
  uint32_t count = 0;
  bool hasOverflowed = false;
};

// One call of the host, from its first pass to its last.
struct RewriteRun {
  LoadReporter reporter;
  NewIDList newIDs;
  ZKF_ProgressProc progress = nullptr;
  LoadContextPtr context = nullptr;
  ChangeNotes notes = {};  // Of the pass in hand.

  uint32_t doneCount = 0;  // Committed, those that needed no change included.
  bool hasDeleted = false;
  bool hasFailedAfterCommit = false;
  std::optional<S_ErrorState> failure = {};

  // Ends the run with the last error, unless an earlier one has. Returns false.
  bool Abort();
};

// What to do with one record.
struct RewriteOrder {
  enum class Action { kRewrite, kLeave, kDelete };

  RecordChange change;  // All but its new identifier.
  Action action = Action::kRewrite;
  RecordAccess access = {};
  const ZKS_DBColumn* columns = nullptr;
};

// Carries an order out; false when the pass is over.
using RewriteProc = std::function<bool(const RewriteOrder&)>;

// A record of the pass that keeps its stored values of these unique columns, as it does not carry them.
struct KeptValues {
  uint32_t recordID = 0;
  std::vector<uint32_t> columnIDs;  // A range set.
};

struct RewritePlan {
  std::span<const uint32_t> liveIDs;    // Those of the pass's records that are live, as a sorted range set.
  std::span<const uint32_t> columnIDs;  // The columns that change, ascending.
  bool commitsWhenStopped = false;      // By an interruption or a stop error.
  std::span<const KeptValues> keptValues = {};
};

// One pass. `giveOrders` hands the records over in ascending order. False when the run must end.
[[nodiscard]] bool RewriteRecords(RewriteRun& run, const RewritePlan& plan,
                                  const std::function<void(const RewriteProc&)>& giveOrders);

// Closes the run's files, resets a database that it has emptied, and fills the report. Returns the call's result.
[[nodiscard]] int32_t FinishRewrite(RewriteRun& run);

}  // namespace qmv
