// Altering a database: its directory, its format string, its columns and their indexes. All along, the hooks give the
// old definitions and the request has the new.

#include "index/handle/index_cache.h"
#include "index/postings/postings_frame.h"
#include "lexman/lexicon_kind.h"
#include "lexman/lexicon_rewrite.h"
#include "maintenance/database.h"
#include "maintenance/file_set.h"

using namespace qmv;

namespace {

struct Alteration {
  ZKS_AlterDB request;  // Its flags for the path and the character set hold only for true changes.
  ZKS_DatabaseDict database;
  ColumnChanges columns;

  [[nodiscard]] const char* NewDataPath() const { return request.pathChanges ? request.dataPath : database.dataPath; }
  [[nodiscard]] bool ChangesMoreThanEntries() const {
    return !columns.added.empty() || !columns.removed.empty() || request.pathChanges || request.formatChanges;
  }
};

enum class [[nodiscard]] InPlace{kDone, kFailed, kNotApplicable};

[[nodiscard]] bool ChangesStorage(const ZKS_AlterDBColumn& change) {
  return change.typeChanges || change.widthChanges || change.multiValueChanges;
}

[[nodiscard]] bool ChangesAnything(const ZKS_AlterDBColumn& change) {
  return ChangesStorage(change) || change.indexChanges;
}

[[nodiscard]] bool CheckChangedIndex(uint32_t databaseID, const ZKS_AlterDBColumn& change) {
  if (change.columnID == 0 || !change.indexChanges || change.noIndex) return true;
  if (!change.typeChanges && ZKF_DifferDBIndexFrame(databaseID, change.columnID, change.frameText) < 0) return false;
  ZKS_CreateDBColumn definition = {};
  if (change.typeChanges) std::ranges::copy(change.typeName, definition.typeName);
  definition.frameText = change.frameText;
  definition.indexPath = change.indexPath;
  return CheckIndexDefinition(definition);
}

// Whether the change gives the column a text index that it had not. One that it has keeps the sign it was cut by.
[[nodiscard]] bool MakesTextIndex(uint32_t databaseID, const ZKS_AlterDBColumn& change) {
  ZKS_ColumnDict column = {};
  if (change.columnID == 0 || !(change.typeChanges || change.indexChanges) ||
      !GetColumn(databaseID, change.columnID, column) || HasTextIndex(column))
    return false;
  ZKS_CreateDBColumn after = DefinitionOfColumn(column);
  if (change.typeChanges) std::ranges::copy(change.typeName, after.typeName);
  if (change.indexChanges) after.noIndex = change.noIndex;
  return HasTextIndex(after);
}

// The sign is the database's, so the first new text index stands for all.
[[nodiscard]] bool CheckSignOfNewTextIndexes(const Alteration& alteration) {
  const ZKS_DatabaseDict& database = alteration.database;
  const auto added = std::ranges::find_if(alteration.columns.added, HasTextIndex<ZKS_CreateDBColumn>);
  if (added != alteration.columns.added.end()) return CheckTextIndexSign(database, added->columnID);
  const auto changed = std::ranges::find_if(alteration.columns.changed, std::bind_front(MakesTextIndex, database.dbId));
  return changed == alteration.columns.changed.end() || CheckTextIndexSign(database, changed->columnID);
}

[[nodiscard]] bool AlterLexicon(const Alteration& alteration) {
  const auto& [request, database, columns] = alteration;
  if (!request.pathChanges && !request.charsetChanges) return true;
  ZKS_DatabaseDict target = database;
  SetFieldText(target.dataPath, alteration.NewDataPath());
  if (request.charsetChanges) target.charset = target.wordParse.charset = request.charset;

  // The folders before the token, as a creation takes them, and for the whole change: no flush lands between its steps.
  LexiconFolderHolds folders;
  if (!HoldLexiconFolders(LexiconPath(database), LexiconPath(target), folders)) return false;
  const ExclusiveHold hold(database.dbId);
  if (!hold) return false;
  if (!request.pathChanges) return RewriteLexicon(database, target);
  if (!MoveLexicon(database, target)) return false;
  // What killed writes left in the old folder goes with the lexicon, as far as it can: the lexicon has moved. A
  // lexicon file there now is another's since.
  if (!Z_IsSameFilePath(database.dataPath, target.dataPath)) {
    const ErrorLock keep;
    (void)DeleteDBLeftovers(database.dataPath, database.dbId, FileVariant::kTemporary, Leftovers::kMayStay);
  }
  return true;
}

// An index that holds keys can take another directory, or a frame that adds to its own, and keep its postings.
InPlace ChangeIndexInPlace(const ZKS_DatabaseDict& database, const ZKS_AlterDBColumn& change) {
  ZKS_ColumnDict column = {};
  if (!GetColumn(database.dbId, change.columnID, column)) return InPlace::kFailed;
  if (ChangesStorage(change) || change.noIndex || !HasIndex(column)) return InPlace::kNotApplicable;
  DropCachedIndex(database.dbId, column.columnId);
  if (const IndexPtr index = OpenIndexForReading(database.dbId, column); !index || index->tree.keyCount == 0)
    return InPlace::kNotApplicable;

  const char* target = TextOr(change.indexPath, database.dataPath);
  FileSetMove files;
  if (!files.Copy(IndexFileSet(database.dbId, column), target)) return InPlace::kFailed;
  const ColumnType type = ColumnTypeOf(column);
  const char* frameText = TextOr(change.frameText, type == ColumnType::kPhrase ? kPhraseFrameText : kDefaultFrameText);
  if (IsTextType(type) && !ReplaceIndexFrame(database.dbId, column.columnId, target, frameText))
    return InPlace::kFailed;
  files.Finish();
  return InPlace::kDone;
}

[[nodiscard]] bool MoveDataFiles(const Alteration& alteration) {
  FileSetMove files;
  if (!files.Copy(DataFileSet(alteration.database), alteration.NewDataPath())) return false;
  files.Finish();
  return true;
}

// False when the host cannot list the columns: the indexes of those not reached stay.
[[nodiscard]] bool RemoveIndexesOfRemovedColumns(const Alteration& alteration) {
  const uint32_t databaseID = alteration.database.dbId;
  const std::span<const uint32_t> removed = alteration.columns.removed;
  return removed.empty() || ForEachIndexedColumn(databaseID, [&](const ZKS_ColumnDict& column) {
           return !IsColumnSelected(removed, column.columnId) || RemoveIndexFiles(IndexOf(databaseID, column));
         });
}

[[nodiscard]] bool OutdatesIndex(const ZKS_AlterDBColumn& change, const ZKS_ColumnDict& column) {
  return change.indexChanges || change.widthChanges ||
         (change.typeChanges && !EqualsNoCase(FieldText(change.typeName), FieldText(column.typeName)));
}

[[nodiscard]] bool RenewChangedIndex(const Alteration& alteration, const ZKS_AlterDBColumn& change) {
  const uint32_t databaseID = alteration.database.dbId;
  ZKS_ColumnDict column = {};
  if (change.columnID == 0 || !GetColumn(databaseID, change.columnID, column) || !OutdatesIndex(change, column))
    return true;
  // The index made anew may lie elsewhere, or be none: an old one that stays would be reported gone.
  if (!RemoveIndexFiles(IndexOf(databaseID, column))) return false;

  ZKS_CreateDBColumn definition = DefinitionOfColumn(column);
  if (change.typeChanges) std::ranges::copy(change.typeName, definition.typeName);
  if (change.widthChanges) definition.width = change.width;
  if (change.indexChanges) {
    definition.noIndex = change.noIndex;
    definition.frameText = change.frameText;
    definition.indexPath = change.indexPath;
  }
  return CreateDefinedIndex(databaseID, alteration.NewDataPath(), definition);
}

// One index that cannot be removed or made does not keep the others from following their columns.
[[nodiscard]] bool AdaptIndexes(const Alteration& alteration, uint32_t highestID) {
  bool allMade = RemoveIndexesOfRemovedColumns(alteration);
  // The stored records have no values in an added column, so there is nothing to catch up on.
  for (const ZKS_CreateDBColumn& column : alteration.columns.added)
    allMade &= CreateDefinedIndex(alteration.database.dbId, alteration.NewDataPath(), column, highestID);
  for (const ZKS_AlterDBColumn& change : alteration.columns.changed) allMade &= RenewChangedIndex(alteration, change);
  return allMade;
}

// Records without columns are of no use to anyone.
[[nodiscard]] bool ResetIfNoColumnIsLeft(const Alteration& alteration) {
  const uint32_t databaseID = alteration.database.dbId;
  DataFile data;
  if (!OpenDataFile(data, alteration.NewDataPath(), databaseID, true)) return false;
  if (std::ranges::any_of(data.columns, &ZKS_ColumnEntry::columnID)) return true;
  const std::string formatString = data.formatString;
  CloseDataFile(data);
  return CreateDBFiles({databaseID, alteration.NewDataPath(), formatString.c_str(), 0, nullptr});
}

[[nodiscard]] bool CheckIndexChanges(const Alteration& alteration) {
  const auto& columns = alteration.columns;
  return std::ranges::all_of(columns.added, CheckIndexDefinition) &&
         std::ranges::all_of(columns.changed, std::bind_front(CheckChangedIndex, alteration.database.dbId)) &&
         CheckSignOfNewTextIndexes(alteration);
}

// A change of one column's index alone may be made on the index's own files.
[[nodiscard]] InPlace AlterIndexInPlace(const Alteration& alteration) {
  const std::span<const ZKS_AlterDBColumn> changed = alteration.columns.changed;
  if (alteration.ChangesMoreThanEntries() || changed.size() != 1) return InPlace::kNotApplicable;
  const ZKS_AlterDBColumn& change = changed.front();
  if (change.columnID == 0 || !change.indexChanges) return InPlace::kNotApplicable;
  return ChangeIndexInPlace(alteration.database, change);
}

[[nodiscard]] bool AlterRecordDatabase(const Alteration& alteration) {
  const auto& [request, database, columns] = alteration;
  if (!CheckIndexChanges(alteration)) return false;
  if (!alteration.ChangesMoreThanEntries() && std::ranges::none_of(columns.changed, ChangesAnything)) return true;

  const ExclusiveHold hold(database.dbId);
  if (!hold) return false;
  const InPlace outcome = AlterIndexInPlace(alteration);
  if (outcome != InPlace::kNotApplicable) return outcome == InPlace::kDone;

  const auto countKeys = [](uint32_t databaseID, uint32_t columnID) {
    return ZKF_GetDBIndicesStatus(databaseID, columnID, nullptr);
  };
  uint32_t highestID = 0;
  if (!AlterDBColumns(request, database.dataPath, countKeys, &highestID)) return false;
  if (request.pathChanges && !MoveDataFiles(alteration)) return false;
  const bool adapted = AdaptIndexes(alteration, highestID);
  return ResetIfNoColumnIsLeft(alteration) && adapted;
}

[[nodiscard]] bool Alter(ZKS_AlterDB request) {
  ZKS_DatabaseDict database = {};
  if (!GetDatabase(request.databaseID, database)) return false;
  request.charsetChanges = request.charsetChanges && request.charset != database.charset;
  request.pathChanges = request.pathChanges && !TextOrEmpty(request.dataPath).empty() &&
                        !Z_IsSameFilePath(request.dataPath, database.dataPath);
  if (request.pathChanges &&
      !(Z_IsValidFilePath(request.dataPath, kErrNoSuchDirectory) && CheckDirectoryLength(request.dataPath)))
    return false;
  const Alteration alteration = {request, database, ColumnChangesOf(request)};
  return IsLexiconDatabase(database.dbType) ? AlterLexicon(alteration) : AlterRecordDatabase(alteration);
}

}  // namespace

ZKF_NODISCARD int ZKF_AlterDB(const ZKS_AlterDB* request) {
  return Require(request && request->databaseID != 0, BadRequest::kAlter) &&
         Guarded(false, [&] { return Alter(*request); });
}
