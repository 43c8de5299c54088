// A host's day in processes: a loader of tagged text, an editor, an optimiser and readers work on one database at
// once, each in a process of its own, and now and then a writer is killed at a write (through the fault seam) or at
// any moment (SIGKILL), and a new one takes its place. Every process checks what it reads against what can be true.
//
// The choices of every process (what to do, which record, which write to die at, when to kill) follow from the day's
// seed, so a failure names the seed that brings it back; the interleaving of the processes is the system's.
// QMV_HOST_DAY_SEEDS runs so many days (4) from QMV_HOST_DAY_SEED (1), each QMV_HOST_DAY_BATCHES loads long (20).
// QMV_HOST_DAY_KILL_ONE_IN kills one writer's call in so many at a write (12), QMV_HOST_DAY_SIGKILL_EVERY kills a
// writer at any moment every so many loads at most (6); 0 turns either off. QMV_HOST_DAY_STRICT fails a day on the
// faults still open as well (below).
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zunkit/error.h>
#include <zunkit/fault.h>

#include <qmvkernel/editing.h>
#include <qmvkernel/errors.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/engine.h"
#include "fixtures/index_contents.h"
#include "fixtures/other_process.h"

namespace qmv::test {
namespace {

enum : uint32_t { kName = 1, kPrice, kTag, kBody };

constexpr uint32_t kMostSerials = 16384;
constexpr uint32_t kBatchRecords = 12;
constexpr uint32_t kDeletableEvery = 4;  // Every fourth record may be deleted, removed and recovered; the rest stay.
constexpr uint32_t kMostFindings = 48;
constexpr size_t kFindingLength = 240;
constexpr uint64_t kLatestWriteToDieAt = 80;
constexpr int kStillSeconds = 60;  // Far above the 10 s that a call waits for another process's marks.
constexpr int kDaySecondsPerLoad = 4;
constexpr auto kPoll = std::chrono::milliseconds(20);

enum Role : uint32_t { kLoader, kEditor, kOptimiser, kReader, kSecondReader, kRoles };
constexpr const char* kRoleNames[kRoles] = {"loader", "editor", "optimiser", "reader", "second reader"};
constexpr bool IsWriter(uint32_t role) { return role <= kOptimiser; }

// What the processes of a day share, in memory that each child of the test maps.
struct Board {
  std::atomic<uint32_t> nextSerial;
  std::atomic<uint8_t> committed[kMostSerials];  // Loaded by a call that reported success.
  std::atomic<uint32_t> batchesDone, batchesWanted, done;
  // A reader's check of what must be found holds only while no write may be killed or half done, no kill waits for
  // its repair and no recovery empties the name index; `trouble` grows whenever any of these begins. A making anew of
  // the indexes repairs the kills met before it began, however many writers make them anew at once: the kills are
  // counted, and `killsRepaired` is the count that the latest repair to end began after.
  std::atomic<uint32_t> armed, killsMet, killsRepaired, trouble;
  std::atomic<uint8_t> emptying[kRoles];  // A recovery or a making anew of the indexes under way.
  // Optimisations and recoveries begun: both put new index files in the place of those a kept search reads, which it
  // does not follow.
  std::atomic<uint32_t> swaps;
  std::atomic<uint8_t> swapping[kRoles];
  std::atomic<uint8_t> armedIn[kRoles];
  std::atomic<uint64_t> beats[kRoles];
  std::atomic<uint32_t> kills, optimisations, edits, reads;
  std::atomic<uint32_t> writerFailures, remakes;
  std::atomic<int32_t> failedWithCode[8];  // The codes of writers' failures, the first eight met, and their counts.
  std::atomic<uint32_t> failedWithCount[8];
  std::atomic<uint32_t> findingCount, remarks, openFaults;
  char findings[kMostFindings][kFindingLength];
};

Board* board = nullptr;

// Findings of faults still open in the engine, told by words they hold: a day fails on them only when
// QMV_HOST_DAY_STRICT is set. They are met on a day with kills only, once the kills are repaired: an index that stays
// empty, or whose key file an opening does not find. A committed name whose every listed record is refused or reads as
// another fails the day whatever the setting, and so does one that lists no record.
const std::string kNoKeyFile = " with " + std::to_string(kErrNoIndexFile) + " ";
const std::string kOpenFaultsAfterKills[] = {"an opening of the name index" + kNoKeyFile,
                                             "an opening of the text index" + kNoKeyFile, "search missed"};

bool OpenFault(std::string_view finding) {
  const auto holds = [&](std::string_view words) { return finding.find(words) != finding.npos; };
  return board->kills > 0 && std::ranges::any_of(kOpenFaultsAfterKills, holds);
}

// The thread's last error, its code and prompt.
std::string LastError() {
  char prompt[160] = {};
  (void)Z_GetLastErrorPrompt(prompt, sizeof prompt);
  return std::to_string(Z_GetLastError()) + " " + prompt;
}

// A finding is counted once: as allowed, as a fault still open, or as neither, which fails the day.
void Note(uint32_t role, const std::string& finding, bool allowed = false) {
  if (!allowed && OpenFault(finding)) board->openFaults.fetch_add(1);
  const uint32_t slot = board->findingCount.fetch_add(1);
  if (slot < kMostFindings)
    std::snprintf(board->findings[slot], kFindingLength, "%s: %s", kRoleNames[role], finding.c_str());
}

// What the day met that the host documentation allows, told beside the findings but failing nothing.
void Remark(uint32_t role, const std::string& remark) {
  board->remarks.fetch_add(1);
  Note(role, "(allowed) " + remark, true);
}

void BeginTrouble(std::atomic<uint32_t>& cause) {
  board->trouble.fetch_add(1);
  cause.fetch_add(1);
}

void BeginEmptying(uint32_t role) {
  board->trouble.fetch_add(1);
  board->emptying[role] = 1;
}

// A check that began while the emptying was under way, and ends after it, met the indexes emptied all the same: the
// count moves before the flag goes, so that a check sees one or the other.
void EndEmptying(uint32_t role) {
  board->trouble.fetch_add(1);
  board->emptying[role] = 0;
}

void BeginSwap(uint32_t role) {
  board->swapping[role] = 1;
  board->swaps.fetch_add(1);
}

// Whether the day was calm from `since`, the trouble count at the start of a check, until now.
bool CalmSince(uint32_t since) {
  const auto set = [](const std::atomic<uint8_t>& flag) { return flag != 0; };
  return board->armed == 0 && board->killsRepaired == board->killsMet && std::ranges::none_of(board->emptying, set) &&
         board->trouble == since;
}

bool Swapping() {
  return std::ranges::any_of(board->swapping, [](const std::atomic<uint8_t>& flag) { return flag != 0; });
}

bool Committed(uint32_t serial) { return serial < kMostSerials && board->committed[serial] != 0; }
bool Deletable(uint32_t serial) { return serial % kDeletableEvery == 0; }
std::string NameOf(uint32_t serial) { return "n" + std::to_string(serial); }

// A record's body at its text version: its serial, its version, and a length that changes with both.
std::string BodyOf(uint32_t serial, uint32_t version) {
  return "common s" + std::to_string(serial) + " b" + std::to_string(version) + " " +
         std::string(1 + (serial * 7 + version * 13) % 300, 'x');
}

// The tag that goes with a price: an edit in place changes both, so a record read half changed shows it.
std::string TagOf(uint32_t price) { return "v" + std::to_string(price); }

// The serial of a record that reads whole as one of its versions: its name, price, tag and body agree.
std::optional<uint32_t> SerialOfWhole(const Fields& fields) {
  const auto field = [&](uint32_t column) { return fields.contains(column) ? fields.at(column) : std::string(); };
  uint32_t serial = 0, price = 0, version = 0;
  char rest = 0;
  if (std::sscanf(field(kName).c_str(), "n%u%c", &serial, &rest) != 1) return std::nullopt;
  if (std::sscanf(field(kPrice).c_str(), "%u%c", &price, &rest) != 1 || field(kTag) != TagOf(price))
    return std::nullopt;
  const std::string body = field(kBody);
  const std::string head = "common s" + std::to_string(serial) + " b";
  if (!body.starts_with(head) || std::sscanf(body.c_str() + head.size(), "%u", &version) != 1) return std::nullopt;
  if (body != BodyOf(serial, version)) return std::nullopt;
  return serial;
}

// A record's values, cut short, for a finding to show.
std::string Shown(const Fields& fields) {
  constexpr size_t kShownLength = 24;
  std::string shown;
  for (const auto& [column, value] : fields) shown += "[" + value.substr(0, kShownLength) + "]";
  return shown;
}

// The host's database: a name indexed at load, a price and its tag rewritten in place, and a text whose change stores
// the record anew.
struct Day : Engine {
  Day() {
    host::Database& database = Define();
    database.AddColumn("name", "CHAR", 20).indexAtLoad = 1;
    database.AddColumn("price", "NUMBER", 9);
    database.AddColumn("tag", "CHAR", 20);
    database.AddColumn("body", "DOCUMENT");
  }

  bool Did(int32_t result, int32_t expected) const {
    return result == expected && report.errorCode == 0 && report.failedCount == 0;
  }

  TempDir inputs;
};

// One in `in`, never when it is 0.
bool Chance(std::mt19937_64& random, uint32_t in) { return in != 0 && random() % in == 0; }

// A writer's call, killed at a write of the seam's choosing when `kill` holds; whether it claims success. While it is
// armed the board says so, for readers to know that what they miss may be the kill's.
template <typename Call>
bool Risk(uint32_t role, std::mt19937_64& random, bool kill, const Call& call) {
  if (kill) {
    BeginTrouble(board->armed);
    board->armedIn[role] = 1;
    Z_ArmFault(kFaultWrite | kFaultRename, 1 + random() % kLatestWriteToDieAt, kFaultExit);
  }
  Z_ClearError();
  const bool done = call();
  if (kill) {
    const int32_t code = Z_GetLastError();
    char prompt[160] = {};
    (void)Z_GetLastErrorPrompt(prompt, sizeof prompt);
    (void)Z_DisarmFault();
    board->armedIn[role] = 0;
    board->armed.fetch_sub(1);
    Z_SetLastError(code, prompt);
  }
  board->beats[role].fetch_add(1);
  return done;
}

// Codes of damage that a kill inside a save may leave in an index until the host makes it again.
bool LeftByAKill(int32_t code) {
  return code == kErrDamagedPage || code == kErrReadPastEnd || code == kErrDamagedChunk ||
         code == kErrDamagedFreeChain || code == kErrUnexpectedEnd;
}

// The host's remedy for an index that a kill left damaged, made under the writers' lock: every index emptied and
// filled again from the records. Readers meanwhile find the name index empty, as in a recovery.
// An index that the emptying cannot read is made as the host documentation says: its files deleted, then filled.
bool MakeIndexesAnew(const Day& day, uint32_t role) {
  BeginSwap(role);
  BeginEmptying(role);
  const ZKS_RemoveDBIndex emptying = {.databaseID = 1, .startID = 1};
  ZKS_CreateDBIndex filling = {.databaseID = 1};
  if (!ZKF_RemoveDBIndices(&emptying)) {
    Remark(role, "the indexes could not be emptied after a kill: " + LastError());
    for (const std::string& name : day.dir.List()) {
      if (name.starts_with("ZUN_1_")) std::filesystem::remove(day.dir.PathOf(name));
    }
  }
  const bool made = ZKF_CreateDBIndices(&filling);
  if (!made) Note(role, "the indexes could not be made anew after a kill: " + LastError());
  board->remakes.fetch_add(1);
  EndEmptying(role);
  board->swapping[role] = 0;
  return made;
}

// Counts a writer's failure under its code.
void Tally(int32_t code) {
  board->writerFailures.fetch_add(1);
  for (size_t slot = 0; slot < std::size(board->failedWithCode); ++slot) {
    int32_t free = 0;
    if (board->failedWithCode[slot].compare_exchange_strong(free, code) || free == code) {
      board->failedWithCount[slot].fetch_add(1);
      return;
    }
  }
}

// A writer's failure is a finding unless a kill or a half-done write may explain it: a write that may be killed, a
// kill not yet repaired, or, once a writer was killed, damage that it may have left, which the writer then mends.
void NoteWriterFailure(const Day& day, uint32_t role, const char* call, uint32_t since) {
  const int32_t code = Z_GetLastError();
  Tally(code);
  if (board->kills > 0 && code == kErrIndexLags) {
    ZKS_CreateDBIndex request = {.databaseID = 1};
    if (!ZKF_CreateDBIndices(&request) && !(LeftByAKill(Z_GetLastError()) && MakeIndexesAnew(day, role)))
      Note(role, "the indexes could not be finished after a kill: " + LastError());
    return;
  }
  if (board->kills > 0 && LeftByAKill(code)) {
    const std::string failure = LastError();
    (void)MakeIndexesAnew(day, role);
    if (code != kErrDamagedFreeChain) return;
    const ZKS_OptimizeDB request = {.databaseID = 1};
    if (!ZKF_OptimizeDB(&request)) Note(role, "an optimisation after " + failure + " failed with " + LastError());
    return;
  }
  if (!CalmSince(since)) return;
  Note(role, std::string(call) + " failed with " + LastError());
}

// The first act of a writer that takes a killed one's place: the host's remedy, making the indexes anew, since a kill
// inside a save may leave one damaged where no read has yet gone. Once that succeeds, every kill met before it began
// is repaired, those that other writers were started for among them; one met meanwhile waits for its own writer.
void Repair(const Day& day, uint32_t role, uint32_t killsBefore) {
  if (!MakeIndexesAnew(day, role)) return;
  for (uint32_t repaired = board->killsRepaired; repaired < killsBefore;) {
    if (board->killsRepaired.compare_exchange_weak(repaired, killsBefore)) break;
  }
}

std::string RecordsFrom(uint32_t first) {
  std::string input;
  for (uint32_t serial = first; serial < first + kBatchRecords; ++serial) {
    input +=
        "<REC>\n<name>=" + NameOf(serial) + "\n<price>=1\n<tag>=" + TagOf(1) + "\n<body>=" + BodyOf(serial, 1) + "\n";
  }
  return input;
}

void Load(Day& day, std::mt19937_64& random, uint32_t killOneIn) {
  while (!board->done) {
    const uint32_t first = board->nextSerial.fetch_add(kBatchRecords);
    if (first + kBatchRecords > kMostSerials) {
      Note(kLoader, "the day ran out of records to load: " + std::to_string(board->batchesDone) + " loads");
      board->done = 1;
      break;
    }
    const std::string path = day.inputs.Write("batch" + std::to_string(first), RecordsFrom(first));
    const uint32_t since = board->trouble;
    ZKS_LoadDBRec request = {.databaseID = 1, .dataPath = path.c_str()};
    const bool loaded = Risk(kLoader, random, Chance(random, killOneIn),
                             [&] { return day.Did(ZKF_LoadDBRecords(&request, &day.report, 1, 0), kBatchRecords); });
    std::filesystem::remove(path);
    if (!loaded) {
      NoteWriterFailure(day, kLoader, "a load", since);
      continue;
    }
    for (uint32_t serial = first; serial < first + kBatchRecords; ++serial) board->committed[serial] = 1;
    if (board->batchesDone.fetch_add(1) + 1 >= board->batchesWanted) board->done = 1;
  }
}

// A committed serial, of a deletable record when `deletable` holds; none before the first load.
std::optional<uint32_t> PickSerial(std::mt19937_64& random, bool deletable) {
  const uint32_t end = std::min(board->nextSerial.load(), kMostSerials);
  for (int attempt = 0; attempt < 64 && end > 0; ++attempt) {
    uint32_t serial = random() % end;
    if (deletable) serial -= serial % kDeletableEvery;
    if (Committed(serial)) return serial;
  }
  return std::nullopt;
}

using ReadRecords = std::function<std::optional<Fields>(uint32_t)>;

// The identifiers that the name index lists for a serial, as this process finds them now.
std::vector<uint32_t> ListedIDs(ZKS_INDEXDesc* index, uint32_t serial, bool& failed) {
  std::vector<uint32_t> ids;
  failed = false;
  Z_ClearError();
  const char* key = ZKF_FindDBIndexFirst(index, NameOf(serial).c_str(), kFindExact, nullptr);
  if (!key) failed = true;
  if (!key || !*key) return ids;
  failed = !ReadCurrentList(index, ids);
  return ids;
}

bool FoundByAFreshSearch(const std::string& name) {
  const IndexDescPtr index(ZKF_OpenDBIndex(1, kName, nullptr, nullptr, 0));
  const char* key = index ? ZKF_FindDBIndexFirst(index.get(), name.c_str(), kFindExact, nullptr) : nullptr;
  return key && *key;
}

// The identifier of the serial's live version, found by its name as a host finds a record.
std::optional<uint32_t> LiveIDOf(uint32_t serial) {
  const IndexDescPtr index(ZKF_OpenDBIndex(1, kName, nullptr, nullptr, 0));
  const DataDescPtr data = OpenRecords(1);
  bool failed = false;
  if (!index || !data) return std::nullopt;
  for (const uint32_t id : ListedIDs(index.get(), serial, failed)) {
    const std::optional<Fields> fields = FetchRecord(data.get(), id);
    if (fields && SerialOfWhole(*fields) == serial) return id;
  }
  return std::nullopt;
}

bool Update(Day& day, uint32_t id, uint32_t price, std::optional<uint32_t> bodyVersion, uint32_t serial) {
  std::string priceText = std::to_string(price), tag = TagOf(price),
              body = bodyVersion ? BodyOf(serial, *bodyVersion) : std::string();
  const auto valueOf = [](uint32_t column, std::string& text) {
    return ZKS_DBColumn{
        .columnId = column, .length = static_cast<uint32_t>(text.size() + 1), .data = text.data(), .next = nullptr};
  };
  ZKS_DBColumn values[] = {valueOf(kPrice, priceText), valueOf(kTag, tag), valueOf(kBody, body)};
  values[0].next = &values[1];
  if (bodyVersion) values[1].next = &values[2];
  ZKS_UpdateDBRec request = {.databaseID = 1, .idCount = 1, .ids = &id, .columns = values};
  return day.Did(ZKF_UpdateDBRecords(&request, &day.report, 1, 0), 1);
}

// One edit of the editor's choosing: an update in place or one that stores the record anew, a deletion, a removal,
// now and then a recovery of what was deleted.
void EditOnce(Day& day, std::mt19937_64& random, uint32_t killOneIn) {
  const uint32_t choice = random() % 20;
  const bool kill = Chance(random, killOneIn);
  const uint32_t since = board->trouble;
  if (choice == 0) {
    BeginSwap(kEditor);
    BeginEmptying(kEditor);
    const bool recovered = Risk(kEditor, random, kill, [] { return ZKF_RecoverDBRecords(1, 0) >= 0; });
    if (recovered && Z_GetLastError() != 0) Remark(kEditor, "a recovery that succeeded left " + LastError());
    EndEmptying(kEditor);
    board->swapping[kEditor] = 0;
    if (!recovered) NoteWriterFailure(day, kEditor, "a recovery", since);
    return;
  }
  const std::optional<uint32_t> serial = PickSerial(random, choice < 7);
  const std::optional<uint32_t> id = serial ? LiveIDOf(*serial) : std::nullopt;
  if (!id) return;
  const char* call = choice < 4 ? "a deletion" : choice < 7 ? "a removal" : "an update";
  int32_t result = 0;
  const bool done = Risk(kEditor, random, kill, [&] {
    uint32_t target = *id;
    if (choice < 4) {
      ZKS_DeleteDBRec request = {1, 1, &target};
      return (result = ZKF_DeleteDBRecords(&request, 1, 0, nullptr)) == 1;
    }
    if (choice < 7) {
      ZKS_RemoveDBRec request = {1, 1, &target};
      return (result = ZKF_RemoveDBRecords(&request, nullptr)) == 1;
    }
    const uint32_t price = 2 + random() % 100000;
    return Update(day, target, price, choice < 13 ? std::optional<uint32_t>(2 + random() % 1000) : std::nullopt,
                  *serial);
  });
  board->edits.fetch_add(1);
  if (!done && result == 0 && Z_GetLastError() == 0 && CalmSince(since))
    Note(kEditor, std::string(call) + " of " + std::to_string(*id) + ", found live just before, took no record; " +
                      (FetchRecord(1, *id) ? "it is live still" : "it is gone now"));
  else if (!done) {
    // What a deletion or a removal returned tells a count that was wrong from a failure that left no error.
    const std::string what = std::string(call) + " of " + std::to_string(*id) +
                             (choice < 7 ? " returning " + std::to_string(result) : std::string());
    NoteWriterFailure(day, kEditor, what.c_str(), since);
  }
}

void Optimise(const Day& day, std::mt19937_64& random, uint32_t killOneIn) {
  while (!board->done) {
    const uint32_t at = board->batchesDone;
    const uint32_t since = board->trouble;
    const ZKS_OptimizeDB request = {.databaseID = 1};
    BeginSwap(kOptimiser);
    if (!Risk(kOptimiser, random, Chance(random, killOneIn), [&] { return ZKF_OptimizeDB(&request) != 0; }))
      NoteWriterFailure(day, kOptimiser, "an optimisation", since);
    board->swapping[kOptimiser] = 0;
    board->optimisations.fetch_add(1);
    const uint32_t wait = 1 + random() % 3;  // Loads between optimisations.
    while (!board->done && board->batchesDone < at + wait) {
      board->beats[kOptimiser].fetch_add(1);
      std::this_thread::sleep_for(kPoll);
    }
  }
}

// What a read may be refused with: a record that is not there, at any time; damage only while a kill may explain it.
bool RefusalMayBe(int32_t code, uint32_t since) { return code == kErrRecordNotFound || !CalmSince(since); }

// A reader's round: a walk of the name index, lookups of committed names and fetches of what they list, a lookup of a
// word of every text, and fetches through a data descriptor kept open across the others' commits.
struct Reader {
  uint32_t role;
  std::mt19937_64 random;
  IndexDescPtr keptIndex;
  std::optional<uint32_t> keptSwaps;  // Those begun before the kept search opened, unless one was under way.
  DataDescPtr keptData;

  void Fail(uint32_t since, const std::string& what) {
    if (CalmSince(since)) Note(role, what + " with " + LastError());
  }

  // Every key once and in order, every list ascending, and every name committed before the walk among them.
  void Walk(ZKS_INDEXDesc* index, const char* which, const std::set<std::string>& standing, uint32_t since) {
    std::set<std::string> given;
    std::string last;
    Z_ClearError();
    const char* key = ZKF_FindDBIndexFirst(index, "", kFindPattern, nullptr);
    size_t steps = 0;
    for (; key && *key; key = ZKF_FindDBIndexNext(index, nullptr)) {
      if (++steps > 2 * kMostSerials) return Note(role, std::string("a walk of a ") + which + " search does not end");
      if (!(last < key)) Note(role, std::string("a walk of a ") + which + " search gave " + key + " after " + last);
      last = key;
      given.insert(key);
      std::vector<uint32_t> ids;
      if (!ReadCurrentList(index, ids)) return Fail(since, "a walk's list of " + std::string(key) + " failed");
      if (std::ranges::adjacent_find(ids, std::greater_equal()) != ids.end())
        Note(role, "a list out of order: " + last);
    }
    if (!key || *key) return Fail(since, "a walk failed");
    std::vector<std::string> missed;
    std::ranges::set_difference(standing, given, std::back_inserter(missed));
    if (!missed.empty() && CalmSince(since)) {
      Note(role, std::string("a walk of a ") + which + " search missed " + std::to_string(missed.size()) +
                     " committed names of " + std::to_string(standing.size()) + ", " + missed.front() +
                     " first; opened again, a search finds it " + (FoundByAFreshSearch(missed.front()) ? "" : "not"));
    }
  }

  // A descriptor answers as the record files stood at its opening, and follows another process's commit only once this
  // process has found the commit in a file that it reads: a record that a list gives may be newer than a descriptor
  // opened before the list was read. So each list gets a descriptor of its own, opened after it is read.
  static DataDescPtr OpenFollowingUpdates() {
    DataDescPtr data(ZKF_OpenDBData(nullptr, 1));
    const ZKS_DATACtrl following = {.skipAccessCheck = 1, .separator = ";", .followUpdates = 1};
    if (!data || !ZKF_SetDBDataParams(data.get(), &following, nullptr, 0, 0)) return nullptr;
    return data;
  }

  // A committed record that is never deleted is found by its name, and some record that its name lists reads whole as
  // it (following its newer versions); every record that the list gives reads whole or is refused.
  bool LooksUp(ZKS_INDEXDesc* index, uint32_t serial, uint32_t since, std::string& miss) {
    bool failed = false;
    const std::vector<uint32_t> ids = ListedIDs(index, serial, failed);
    if (failed) {
      Fail(since, "a lookup of " + NameOf(serial) + " failed");
      return true;
    }
    const DataDescPtr data = OpenFollowingUpdates();
    if (!data) {
      Fail(since, "a data opening");
      return true;
    }
    bool found = false;
    miss = ids.empty() ? "no record for committed " + NameOf(serial) : NameOf(serial) + " listing";
    for (const uint32_t id : ids) {
      Z_ClearError();
      const std::optional<Fields> fields = FetchRecord(data.get(), id);
      const std::optional<uint32_t> whole = fields ? SerialOfWhole(*fields) : std::nullopt;
      miss +=
          " " + std::to_string(id) + (fields ? " as " + (whole ? NameOf(*whole) : "none") : " refused " + LastError());
      if (!fields) {
        if (!RefusalMayBe(Z_GetLastError(), since)) Fail(since, "a fetch of " + std::to_string(id) + " failed");
        continue;
      }
      if (!whole) Note(role, "record " + std::to_string(id) + " reads as no version: " + Shown(*fields));
      found |= whole == serial;
    }
    return found || Deletable(serial) || !CalmSince(since);
  }

  void LookUpNames(ZKS_INDEXDesc* index, uint32_t since) {
    for (int lookup = 0; lookup < 6; ++lookup) {
      const std::optional<uint32_t> serial = PickSerial(random, false);
      std::string miss;
      // A record's every version may have gone by an edit and an optimisation between a lookup and its fetches, and
      // its identifier taken again by a load: looked up anew, it must be there.
      if (!serial || LooksUp(index, *serial, since, miss)) continue;
      const IndexDescPtr again(ZKF_OpenDBIndex(1, kName, nullptr, nullptr, 0));
      if (!again)
        Fail(since, "an opening of the name index");
      else if (!LooksUp(again.get(), *serial, since, miss))
        Note(role, "the name index lists " + miss);
    }
  }

  // The word that every text holds lists records in order. It is due once a load was committed before the search
  // opened, since a search may answer as the index stood at its opening.
  void LookUpWord(uint32_t since) {
    const bool loadedBefore = board->batchesDone > 0;
    const IndexDescPtr index(ZKF_OpenDBIndex(1, kBody, nullptr, nullptr, 0));
    if (!index) return Fail(since, "an opening of the text index");
    const char* key = ZKF_FindDBIndexFirst(index.get(), "common", kFindExact, nullptr);
    if (!key) return Fail(since, "a lookup of a word");
    if (!*key) {
      if (loadedBefore && CalmSince(since)) {
        const IndexDescPtr again(ZKF_OpenDBIndex(1, kBody, nullptr, nullptr, 0));
        const char* found = again ? ZKF_FindDBIndexFirst(again.get(), "common", kFindExact, nullptr) : nullptr;
        Note(role, std::string("a lookup missed the word that every text holds; opened again, a search finds it ") +
                       (found && *found ? "" : "not"));
      }
      return;
    }
    const IndexObjectPtr object(ZKF_MakeDBIndexObject(index.get(), nullptr, kObjectRecords, 0, nullptr));
    uint32_t read[256];
    std::vector<uint32_t> ids;
    int32_t count = object ? 0 : -1;
    while (object && (count = ZKF_GetDBIndexRecords(object.get(), read, std::size(read))) > 0)
      ids.insert(ids.end(), read, read + count);
    if (count != 0) return Fail(since, "a read of a word's list");
    if (std::ranges::adjacent_find(ids, std::greater_equal()) != ids.end()) Note(role, "a word's list out of order");
  }

  void FetchKept(uint32_t since) {
    const uint32_t most = ZKF_GetDBDataMaxID(keptData.get());
    for (int fetch = 0; fetch < 16 && most > 0; ++fetch) {
      const uint32_t id = 1 + random() % most;
      Z_ClearError();
      const std::optional<Fields> fields = FetchRecord(keptData.get(), id);
      if (!fields && !RefusalMayBe(Z_GetLastError(), since)) Fail(since, "a kept fetch of " + std::to_string(id));
      if (fields && !SerialOfWhole(*fields))
        Note(role,
             "record " + std::to_string(id) + " reads as no version through a kept descriptor: " + Shown(*fields));
    }
  }

  void Round() {
    const uint32_t since = board->trouble;
    std::set<std::string> standing;
    const uint32_t end = std::min(board->nextSerial.load(), kMostSerials);
    for (uint32_t serial = 0; serial < end; ++serial) {
      if (Committed(serial) && !Deletable(serial)) standing.insert(NameOf(serial));
    }
    if (!keptIndex || random() % 8 == 0) {
      const uint32_t swaps = board->swaps;
      const bool quiet = !Swapping();
      keptIndex.reset(ZKF_OpenDBIndex(1, kName, nullptr, nullptr, 0));
      keptSwaps = quiet && !Swapping() && board->swaps == swaps ? std::optional(swaps) : std::nullopt;
    }
    if (!keptData || random() % 8 == 0) keptData = OpenRecords(1);
    const IndexDescPtr fresh(ZKF_OpenDBIndex(1, kName, nullptr, nullptr, 0));
    if (!fresh) Fail(since, "an opening of the name index");
    const std::set<std::string> none;
    for (const auto& [index, which] : {std::pair(fresh.get(), "fresh"), std::pair(keptIndex.get(), "kept")}) {
      if (!index) continue;
      const bool onItsOwnFiles = index == keptIndex.get() && keptSwaps != board->swaps.load();
      Walk(index, which, onItsOwnFiles ? none : standing, since);
      LookUpNames(index, since);
    }
    LookUpWord(since);
    if (keptData) FetchKept(since);
    board->reads.fetch_add(1);
    board->beats[role].fetch_add(1);
  }
};

// The work of one process of the day; `generation` counts the processes that took the role before it.
void Work(Day& day, uint32_t role, uint64_t seed, uint32_t generation, uint32_t killOneIn) {
  std::mt19937_64 random(seed * 1000003 + role * 101 + generation);
  if (IsWriter(role) && generation > 0) Repair(day, role, board->killsMet);
  if (role == kLoader) return Load(day, random, killOneIn);
  if (role == kEditor) {
    while (!board->done) EditOnce(day, random, killOneIn);
    return;
  }
  if (role == kOptimiser) return Optimise(day, random, killOneIn);
  Reader reader = {.role = role, .random = std::move(random)};
  while (!board->done) reader.Round();
  reader.Round();
}

struct DaySettings {
  uint64_t seed;
  uint32_t batches;
  uint32_t killOneIn;     // Of a writer's calls, those killed at a write.
  uint32_t sigkillEvery;  // Loads between kills at any moment.
};

// The test's own process through the day: it starts each role, a new writer for each killed one, kills writers at
// moments of its choosing, and ends every process that stands still or outlasts the day. It waits by polling, for it
// must watch the others' progress as it waits.
struct Watch {
  using Clock = std::chrono::steady_clock;

  Watch(Day& given, const DaySettings& chosen) : day(given), settings(chosen), random(chosen.seed) {
    board->batchesWanted = settings.batches;
    for (uint32_t role = 0; role < kRoles; ++role) pids[role] = Start(role);
    nextSigkill = settings.sigkillEvery ? 1 + random() % settings.sigkillEvery : 0;
  }

  pid_t Start(uint32_t role) {
    const pid_t child = fork();
    if (child == 0) {
      Work(day, role, settings.seed, generations[role], settings.killOneIn);
      _exit(0);
    }
    return child;
  }

  // A kill of a writer starts another in its place; anything else but a clean end is a finding.
  void Ended(uint32_t role, int status, bool killedHere) {
    const bool killed = killedHere || (WIFEXITED(status) && WEXITSTATUS(status) == kFaultExitStatus);
    pids[role] = -1;
    board->swapping[role] = 0;
    if (!killed) board->emptying[role] = 0;
    if (killed && IsWriter(role)) {
      if (!killedHere) BeginTrouble(board->killsMet);
      board->emptying[role] = 0;
      board->kills.fetch_add(1);
      if (board->armedIn[role].exchange(0)) board->armed.fetch_sub(1);
      ++generations[role];
      if (!board->done) pids[role] = Start(role);
      return;
    }
    if (WIFSIGNALED(status))
      Note(role, "ended by signal " + std::to_string(WTERMSIG(status)));
    else if (WEXITSTATUS(status) != 0)
      Note(role, "ended with status " + std::to_string(WEXITSTATUS(status)));
  }

  void KillAWriterNowAndThen() {
    if (nextSigkill == 0 || board->batchesDone < nextSigkill || board->done) return;
    const uint32_t role = random() % (kOptimiser + 1);
    nextSigkill = board->batchesDone + 1 + random() % settings.sigkillEvery;
    if (pids[role] <= 0) return;
    BeginTrouble(board->killsMet);
    kill(pids[role], SIGKILL);
    int status = 0;
    (void)waitpid(pids[role], &status, 0);
    Ended(role, status, true);
  }

  // Whether some process has stood still too long.
  bool SomeoneStands() {
    const Clock::time_point now = Clock::now();
    for (uint32_t role = 0; role < kRoles; ++role) {
      if (board->beats[role] != lastBeats[role]) lastMove[role] = now, lastBeats[role] = board->beats[role];
      if (pids[role] > 0 && now - lastMove[role] > std::chrono::seconds(kStillSeconds)) {
        Note(role, "made no progress for " + std::to_string(kStillSeconds) + " s");
        return true;
      }
    }
    return false;
  }

  void EndEveryone() {
    for (pid_t& pid : pids) {
      if (pid > 0) kill(pid, SIGKILL), (void)waitpid(pid, nullptr, 0), pid = -1;
    }
  }

  void Run() {
    const Clock::time_point end =
        Clock::now() + std::chrono::seconds(kStillSeconds + kDaySecondsPerLoad * settings.batches);
    while (std::ranges::any_of(pids, [](pid_t pid) { return pid > 0; })) {
      for (uint32_t role = 0; role < kRoles; ++role) {
        int status = 0;
        if (pids[role] > 0 && waitpid(pids[role], &status, WNOHANG) == pids[role]) Ended(role, status, false);
      }
      KillAWriterNowAndThen();
      if (SomeoneStands()) return EndEveryone();
      if (Clock::now() > end) {
        Note(kLoader, "the day did not end in time: " + std::to_string(board->batchesDone) + " loads");
        return EndEveryone();
      }
      std::this_thread::sleep_for(kPoll);
    }
  }

  Day& day;
  const DaySettings& settings;
  std::mt19937_64 random;
  uint32_t nextSigkill = 0;
  pid_t pids[kRoles] = {};
  uint32_t generations[kRoles] = {};
  uint64_t lastBeats[kRoles] = {};
  Clock::time_point lastMove[kRoles] = {Clock::now(), Clock::now(), Clock::now(), Clock::now(), Clock::now()};
};

// Once every process has gone, whatever the kills left: each record that a fresh descriptor finds reads whole as one
// of its versions. A record broken on disk shows here, whether or not a reader met it during the day.
void CheckEveryRecordAfterTheDay() {
  const DataDescPtr data = OpenRecords(1);
  if (!data) return Note(kReader, "after the day, a data opening failed with " + LastError());
  const uint32_t most = ZKF_GetDBDataMaxID(data.get());
  for (uint32_t id = 1; id <= most; ++id) {
    const std::optional<Fields> fields = FetchRecord(data.get(), id);
    if (fields && !SerialOfWhole(*fields))
      Note(kReader, "after the day, record " + std::to_string(id) + " reads as no version: " + Shown(*fields));
  }
}

uint64_t Setting(const char* name, uint64_t otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : otherwise;
}

std::string DescribeFindings(uint64_t seed) {
  std::string described;
  const uint32_t count = std::min(board->findingCount.load(), kMostFindings);
  for (uint32_t finding = 0; finding < count; ++finding)
    described += "\n  seed " + std::to_string(seed) + ", " + board->findings[finding];
  return described;
}

// What the day did, for long runs to be read.
void TellTheDay(uint64_t seed) {
  std::printf(
      "seed %llu: %u loads, %u edits, %u optimisations, %u reader rounds, %u kills, %u failed writes, "
      "%u remakes, %u findings, %u of them allowed, %u of faults still open\n",
      static_cast<unsigned long long>(seed), board->batchesDone.load(), board->edits.load(),
      board->optimisations.load(), board->reads.load(), board->kills.load(), board->writerFailures.load(),
      board->remakes.load(), board->findingCount.load(), board->remarks.load(), board->openFaults.load());
  for (size_t slot = 0; slot < std::size(board->failedWithCode) && board->failedWithCode[slot]; ++slot) {
    std::printf("  writes failed with %d: %u\n", board->failedWithCode[slot].load(),
                board->failedWithCount[slot].load());
  }
  std::fflush(stdout);
}

// Whatever the others do and wherever a writer dies, every process reads each record whole as one of its versions or
// is refused, finds every committed name while no kill or recovery may explain a miss, and nothing crashes or stands
// still. In CI a short day with kills at writes and at any moment; longer and more days by the settings above.
TEST(HostDay, EveryProcessReadsWhatCanBeTrueWhileWritersDieAndOthersTakeTheirPlace) {
  void* shared = mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  const ScopeExit unmap([&] { munmap(shared, sizeof(Board)); });
  const uint64_t first = Setting("QMV_HOST_DAY_SEED", 1), days = Setting("QMV_HOST_DAY_SEEDS", 4);
  const uint32_t batches = static_cast<uint32_t>(Setting("QMV_HOST_DAY_BATCHES", 20));
  const bool strict = Setting("QMV_HOST_DAY_STRICT", 0) != 0;
  for (uint64_t seed = first; seed < first + days; ++seed) {
    board = new (shared) Board();
    const DaySettings settings = {.seed = seed,
                                  .batches = batches,
                                  .killOneIn = static_cast<uint32_t>(Setting("QMV_HOST_DAY_KILL_ONE_IN", 12)),
                                  .sigkillEvery = static_cast<uint32_t>(Setting("QMV_HOST_DAY_SIGKILL_EVERY", 6))};
    {
      Day day;
      ASSERT_TRUE(day.Create()) << Z_GetLastError();
      Watch(day, settings).Run();
      CheckEveryRecordAfterTheDay();
    }
    const uint32_t allowed = board->remarks + (strict ? 0 : board->openFaults.load());
    EXPECT_EQ(board->findingCount.load(), allowed) << DescribeFindings(seed);
    if (board->openFaults > 0 && !strict) std::printf("%s\n", DescribeFindings(seed).c_str());
    TellTheDay(seed);
  }
}

}  // namespace
}  // namespace qmv::test
