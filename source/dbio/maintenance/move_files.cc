// Moving a database's data files and indexes to another directory, set by set.

#include <memory>

#include "foundation/errors.h"
#include "foundation/writer_hold.h"
#include "index/handle/index_cache.h"
#include "lexman/lexicon_kind.h"
#include "lexman/lexicon_rewrite.h"
#include "maintenance/database.h"
#include "maintenance/file_set.h"

using namespace qmv;

namespace {

constexpr uint32_t kDataFiles = 0;  // In the place of a column.
constexpr size_t kCopyBlockSize = 1 << 20;
constexpr int32_t kPercentStep = 5, kPercentCopied = 95, kPercentDone = 100;

// How much of some bytes has been copied, in steps up to kPercentCopied.
struct CopyMeter {
  uint64_t total = 0, copied = 0;

  int32_t Percent() const {
    constexpr uint64_t kSteps = kPercentCopied / kPercentStep;
    return static_cast<int32_t>(std::min(copied / std::max<uint64_t>(total / kSteps, 1), kSteps)) * kPercentStep;
  }
};

struct PlannedSet {
  uint32_t columnID = kDataFiles;
  FileSet files;
  std::string label;
  uint64_t bytes = 0;
  std::string lexicon;  // The path of a lexicon database's file, which moves by itself.
};

struct Move {
  const ZKS_MoveDBFile& request;
  ZKF_ConfirmMoveProc confirm = nullptr;
  void* context = nullptr;

  char target[kMaxPath] = "";  // Its full path.
  uint64_t freeUnits = 0;      // What the planned sets leave of its device.
  uint32_t unitSize = 0;
  std::vector<PlannedSet> sets = {};

  CopyMeter whole = {}, set = {};
  std::unique_ptr<uint8_t[]> block = nullptr;
  uint64_t bytesSincePoll = 0;

  void Report(int32_t subject, int64_t value) const {
    if (request.progress) request.progress(subject, value);
  }
};

[[nodiscard]] bool IsWellFormed(const ZKS_MoveDBFile* request) {
  return request && request->databaseID != 0 && request->columnCount >= 0 &&
         (request->columnCount > 0) == (request->columnIDs != nullptr) &&
         (request->columnIDs || !request->indexesOnly) && !TrimAscii(TextOrEmpty(request->targetDirectory)).empty();
}

[[nodiscard]] bool ExamineTarget(Move& move) {
  const char* given = move.request.targetDirectory;
  return Z_IsValidFilePath(given, kErrNoSuchDirectory) &&
         Z_GetFileFullPath(given, move.target, sizeof move.target) >= 0 && CheckDirectoryLength(move.target) &&
         Z_GetFileDeviceFree(move.target, &move.freeUnits, &move.unitSize);
}

std::string NameInFolder(const std::string& path) { return path.substr(Z_GetFileNamePathLength(path.c_str())); }

[[nodiscard]] bool DescribeSet(uint32_t databaseID, PlannedSet& set) {
  if (set.columnID == kDataFiles) {
    ZKS_DatabaseDict database = {};
    if (!GetDatabase(databaseID, database)) return false;
    set.files = DataFileSet(database);
    set.label = "DATA";
    if (IsLexiconDatabase(database.dbType)) {
      // The fresh files of its writers lie beside it under its names: the set is the one file.
      set.lexicon = LexiconPath(database);
      set.files.patterns = {NameInFolder(set.lexicon)};
    }
    return true;
  }
  ZKS_ColumnDict column = {};
  if (!GetColumn(databaseID, set.columnID, column)) return false;
  DropCachedIndex(databaseID, set.columnID);
  set.files = IndexFileSet(databaseID, column);
  set.label = "INDEX(" + std::string(FieldText(column.columnName)) + ")";
  return true;
}

[[nodiscard]] bool CheckTargetLacks(const Move& move, const FileSet& set) {
  const FileSet there = {move.target, set.patterns};
  std::vector<std::string> names;
  return ListFileSet(there, names) && (names.empty() || FailOnFile(kErrTargetFileExists, there.PathOf(names.front())));
}

// Files that would fill the device to the last unit are refused too.
[[nodiscard]] bool ReserveSpace(Move& move, PlannedSet& set) {
  std::vector<std::string> names;
  return ListFileSet(set.files, names) && std::ranges::all_of(names, [&](const std::string& name) {
           uint64_t size = 0;
           if (!Z_GetFileSize(set.files.PathOf(name).c_str(), &size)) return false;
           set.bytes += size;
           if (move.unitSize == 0) return true;
           const uint64_t units = (size + move.unitSize - 1) / move.unitSize;
           if (units >= move.freeUnits) return FailOnFile(kErrNoFreeSpace, move.target);
           move.freeUnits -= units;
           return true;
         });
}

// What killed runs left of the set where it lies and in the target is not moved, nor taken for a file of the set there:
// the set is every file under its names, so a leftover that cannot be deleted fails the move. The move holds the
// database's token, so no optimisation, whose copies these may be, is running.
[[nodiscard]] bool DeleteLeftovers(const Move& move, const PlannedSet& set) {
  const uint32_t databaseID = move.request.databaseID;
  for (const FileVariant variant : {FileVariant::kOptimized, FileVariant::kTemporary}) {
    for (const std::string_view directory : {std::string_view(set.files.directory), std::string_view(move.target)}) {
      if (!(set.columnID == kDataFiles
                ? DeleteDBLeftovers(directory, databaseID, variant, Leftovers::kMustGo)
                : DeleteIndexLeftovers(directory, databaseID, set.columnID, variant, Leftovers::kMustGo)))
        return false;
    }
  }
  return true;
}

[[nodiscard]] bool PlanSet(Move& move, uint32_t columnID) {
  if (std::ranges::count(move.sets, columnID, &PlannedSet::columnID) != 0) return true;
  PlannedSet set;
  set.columnID = columnID;
  if (!DescribeSet(move.request.databaseID, set)) return false;
  if (set.files.LiesIn(move.target)) return true;
  if (set.lexicon.empty() && !DeleteLeftovers(move, set)) return false;
  if (!(move.request.overwrites || CheckTargetLacks(move, set.files)) || !ReserveSpace(move, set)) return false;
  move.whole.total += set.bytes;
  move.sets.push_back(std::move(set));
  return true;
}

void CountMoved(Move& move, uint64_t bytes) {
  const std::pair before(move.whole.Percent(), move.set.Percent());
  move.whole.copied += bytes;
  move.set.copied += bytes;
  const std::pair after(move.whole.Percent(), move.set.Percent());
  if (after != before) move.Report(after.first, after.second);
}

// False when the host wants the move stopped.
[[nodiscard]] bool CountCopied(Move& move, size_t bytes) {
  if ((move.bytesSincePoll += bytes) >= kCopyBlockSize) {
    move.bytesSincePoll = 0;
    if (Interrupted()) return false;
  }
  CountMoved(move, bytes);
  return true;
}

// The copy is on the disk before its source can be deleted.
[[nodiscard]] bool CopyFileWithProgress(Move& move, const char* sourcePath, const char* targetPath) {
  const FilePtr source(Z_OpenFile(sourcePath, kOpenRead));
  FilePtr target(source ? Z_CreateFile(targetPath) : nullptr);
  if (!target) return false;
  ScopeExit discard([&] { DeleteFileQuietly(targetPath); });
  while (const size_t count = Z_ReadFile(source.get(), move.block.get(), kCopyBlockSize, 0)) {
    if (!WriteAll(target.get(), {move.block.get(), count}) || !CountCopied(move, count)) return false;
  }
  if (Z_FileError(source.get()) || !Z_FlushFile(target.get(), kFlushToDisk) || !CloseWrittenFile(target)) return false;
  discard.Dismiss();
  return true;
}

[[nodiscard]] bool Confirms(const Move& move, const PlannedSet& set) {
  return !move.confirm || move.confirm(move.context, move.request.databaseID, set.columnID);
}

// A lexicon's writers take no token, so its file is not copied ahead: once the host agrees it moves at one stroke,
// beside any of them.
[[nodiscard]] bool MoveLexiconSet(Move& move, const PlannedSet& set) {
  const TokenHold hold(TokenHold::Kind::kCommit, move.request.databaseID);
  if (!hold || !Confirms(move, set)) return false;
  const std::string& from = set.lexicon;
  if (Z_IsValidFileName(from.c_str()) && !MoveLexiconFile(from, JoinPath(move.target, set.files.patterns.front())))
    return false;
  CountMoved(move, set.bytes);
  return true;
}

[[nodiscard]] bool MoveCopiedSet(Move& move, const PlannedSet& set) {
  FileSetMove files;
  if (!files.Copy(set.files, move.target, std::bind_front(CopyFileWithProgress, std::ref(move)))) return false;
  const TokenHold hold(TokenHold::Kind::kCommit, move.request.databaseID);
  if (!hold || !Confirms(move, set)) return false;
  files.Finish();
  return true;
}

[[nodiscard]] bool MoveSet(Move& move, const PlannedSet& set) {
  move.set = {.total = set.bytes};
  move.Report(kProgressLabel, reinterpret_cast<intptr_t>(set.label.c_str()));
  move.Report(move.whole.Percent(), 0);
  if (!(set.lexicon.empty() ? MoveCopiedSet(move, set) : MoveLexiconSet(move, set))) return false;
  move.Report(move.whole.Percent(), kPercentDone);
  return true;
}

// A lexicon's folders are held before its token, as a creation holds them, and for the whole move.
[[nodiscard]] bool HoldFoldersOfLexicon(const Move& move, LexiconFolderHolds& folders) {
  ZKS_DatabaseDict database = {};
  {
    const ErrorLock keep;  // The plan reports a database that cannot be had.
    if (move.request.indexesOnly || !GetDatabase(move.request.databaseID, database)) return true;
  }
  if (!IsLexiconDatabase(database.dbType)) return true;
  const std::string path = LexiconPath(database);
  return HoldLexiconFolders(path, JoinPath(move.target, NameInFolder(path)), folders);
}

[[nodiscard]] bool MoveFiles(Move& move) {
  const ZKS_MoveDBFile& request = move.request;
  LexiconFolderHolds folders;
  if (!ExamineTarget(move) || !HoldFoldersOfLexicon(move, folders)) return false;
  const TokenHold hold = HoldDatabaseWriter(request.databaseID);
  if (!hold) return false;
  for (const uint32_t columnID : HostArray(request.columnIDs, request.columnCount)) {
    if (!PlanSet(move, columnID)) return false;
  }
  if (!request.indexesOnly && !PlanSet(move, kDataFiles)) return false;

  move.block = std::make_unique_for_overwrite<uint8_t[]>(kCopyBlockSize);
  if (!std::ranges::all_of(move.sets, [&](const PlannedSet& set) { return MoveSet(move, set); })) return false;
  move.Report(kPercentDone, 0);
  return true;
}

}  // namespace

ZKF_NODISCARD int ZKF_MoveDBFiles(const ZKS_MoveDBFile* request, ZKF_ConfirmMoveProc confirm, void* context) {
  return Require(IsWellFormed(request), BadRequest::kMoveFiles) && Guarded(false, [&] {
           Move move = {*request, confirm, context};
           return MoveFiles(move);
         });
}
