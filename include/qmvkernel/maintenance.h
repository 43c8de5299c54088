// Creating, altering and maintaining databases.
//
// The requests are packed to 4 bytes: a pointer may follow a 32-bit field directly. Unless a call says otherwise it
// returns 1, or 0 with the calling thread's last error set. Column ranges are sets as in <zunkit/range.h>; wherever
// columns are selected, an empty selection means all. Progress callbacks are optional.
#pragma once

#include <qmvkernel/editing.h>
#include <qmvkernel/export.h>
#include <qmvkernel/foundation.h>
#include <qmvkernel/loading.h>

ZKF_BEGIN_DECLS

#pragma pack(push, 4)

// A column of a new database, or one added to a database.
typedef struct ZKS_CreateDBColumn {
  uint32_t columnID;
  char typeName[16];  // "DATE", "NUMBER", "CHAR", "PHRASE", "DOCUMENT" or "BIT", in any case.
  // CHAR: the longest value in bytes, 0 meaning 255. NUMBER: its kind; 0 to 6 a float and 100 to 114 a double (with so
  // many decimals), 9 a 32-bit and 18 a 64-bit integer, 32 a decimal.
  uint8_t width;
  uint8_t reserved[3];
  uint32_t multiValue;    // A record may hold several values. A PHRASE never does, a DOCUMENT always may.
  uint32_t noIndex;       // The column has no index.
  const char* frameText;  // DOCUMENT: the index frame; null or empty for the default.
  const char* indexPath;  // The index's directory; null or empty for the data directory.
} ZKS_CreateDBColumn;

typedef struct ZKS_CreateDB {
  uint32_t databaseID;  // Not 0.
  const char* dataPath;
  const char* formatString;  // Kept in the data file; may be null.
  int32_t columnCount;
  const ZKS_CreateDBColumn* columns;
} ZKS_CreateDB;

// A change of one column. Each new setting counts only when the flag behind it is set.
typedef struct ZKS_AlterDBColumn {
  uint32_t columnID;  // 0: the entry is ignored.
  char typeName[16];
  uint32_t typeChanges;
  uint8_t width;
  uint8_t reserved[3];
  uint32_t widthChanges;
  uint32_t multiValue;
  uint32_t multiValueChanges;
  uint32_t noIndex;
  const char* frameText;
  const char* indexPath;
  uint32_t indexChanges;  // For the three settings before it.
} ZKS_AlterDBColumn;

// Columns can be added and removed at any time. The directory, the format string and a column's type, width and
// multi-value flag can change only while the database has no records, deleted ones included.
typedef struct ZKS_AlterDB {
  uint32_t databaseID;  // Not 0.
  const char* dataPath;
  uint32_t pathChanges;  // Move the data files to `dataPath`.
  uint32_t charset;      // Of a lexicon database.
  uint32_t charsetChanges;
  const char* formatString;  // Null or empty for none.
  uint32_t formatChanges;
  int32_t addedCount;
  const ZKS_CreateDBColumn* addedColumns;
  int32_t removedCount;
  const uint32_t* removedColumns;  // Column identifiers; the words a, 0, b stand for a to b.
  int32_t changedCount;
  const ZKS_AlterDBColumn* changedColumns;
} ZKS_AlterDB;

typedef struct ZKS_OptimizeDB {
  uint32_t databaseID;
  uint32_t otherDeviceOnly;   // Use the work directory only for files that lie on another device.
  const char* workDirectory;  // Where the new files are made; null or empty for beside the old ones.
  int32_t rangeCount;
  const uint32_t* columnRanges;
  ZKF_ProgressProc progress;
} ZKS_OptimizeDB;

typedef struct ZKS_MoveDBFile {
  uint32_t databaseID;
  int32_t columnCount;
  const uint32_t* columnIDs;  // The columns whose indexes move; null for none.
  const char* targetDirectory;
  uint32_t indexesOnly;  // The data files stay.
  uint32_t overwrites;   // The target may hold files of these names already.
  // Told the label of each set of files, "DATA" or "INDEX(column)"; then the percentages of the whole and of the set.
  ZKF_ProgressProc progress;
} ZKS_MoveDBFile;

typedef struct ZKS_CreateDBIndexColumn {
  uint32_t columnID;
  const char* frameText;  // For an index whose files are missing; null for the default.
} ZKS_CreateDBIndexColumn;

typedef struct ZKS_CreateDBIndex {
  uint32_t databaseID;
  uint32_t endID;  // The last record to index. 0 is replaced by the database's highest.
  int32_t columnCount;
  const ZKS_CreateDBIndexColumn* columns;
  ZKF_ProgressProc progress;
  HZTFLOW threadFlow;  // Optional. With a capacity of four or more, the work runs on it.
} ZKS_CreateDBIndex;

typedef struct ZKS_RemoveDBIndex {
  uint32_t databaseID;
  uint32_t startID;  // The first record to take out; 0 or 1 empties the indexes.
  int32_t columnCount;
  const uint32_t* columnIDs;
  ZKF_ProgressProc progress;
} ZKS_RemoveDBIndex;

typedef struct ZKS_ValidateDBIndex {
  uint32_t databaseID;
  int32_t rangeCount;
  const uint32_t* columnRanges;
  ZKF_ProgressProc progress;
} ZKS_ValidateDBIndex;

// The settings of the whole process. Before the first call they are {-1, 0, 0, 0, 0, 1, 0, 3} and zeros, except that
// index files are synced.
typedef struct ZKS_MaintDBOption {
  // Above 0 the loaders may use half the physical memory; below 0 indexes being updated get no page cache.
  int32_t memoryMode;
  uint32_t cacheCapacity;     // Of the cache of open indexes; 0 for none. A running cache keeps its three settings.
  uint32_t cacheKeepSeconds;  // How long an index stays in it,
  uint32_t cacheIdleSeconds;  // and after how long without use all are closed.
  uint32_t flushToDisk;       // Sync data files; and index files too, when capacity and keeping time are both 0.
  uint32_t reuseFreeSpace;
  uint32_t recordStateMap;       // Keep bit maps of the deleted and removed records.
  uint32_t weightScale;          // Of new data files: 1 to 4. Any other value leaves the setting as it is.
  uint32_t maskFilterErrors;     // A document that its filter cannot read is indexed as empty.
  uint32_t postingWeights;       // New text indexes keep record weights,
  uint32_t postingCatalogBytes;  // and catalog bytes.
  uint32_t columnKey;            // Of keyed TRANS columns.
} ZKS_MaintDBOption;

#pragma pack(pop)

static_assert(sizeof(ZKS_CreateDBColumn) == 48 && offsetof(ZKS_CreateDBColumn, width) == 20 &&
                  offsetof(ZKS_CreateDBColumn, frameText) == 32,
              "layout");
static_assert(sizeof(ZKS_CreateDB) == 32 && offsetof(ZKS_CreateDB, columnCount) == 20, "layout");
static_assert(sizeof(ZKS_AlterDBColumn) == 64 && offsetof(ZKS_AlterDBColumn, width) == 24 &&
                  offsetof(ZKS_AlterDBColumn, frameText) == 44,
              "layout");
static_assert(sizeof(ZKS_AlterDB) == 72 && offsetof(ZKS_AlterDB, formatString) == 24 &&
                  offsetof(ZKS_AlterDB, addedCount) == 36 && offsetof(ZKS_AlterDB, changedColumns) == 64,
              "layout");
static_assert(sizeof(ZKS_OptimizeDB) == 36 && sizeof(ZKS_MoveDBFile) == 40 && sizeof(ZKS_MaintDBOption) == 48,
              "layout");
static_assert(sizeof(ZKS_CreateDBIndexColumn) == 12 && sizeof(ZKS_CreateDBIndex) == 36, "layout");
static_assert(sizeof(ZKS_RemoveDBIndex) == 28 && sizeof(ZKS_ValidateDBIndex) == 24, "layout");

// --- Databases ---

// Makes the data files and an empty index for each indexed column, in place of any that the database had. A request
// without columns makes nothing. The data folder must be there already: in one that is not, the first file cannot be
// made, and the call fails with kErrNoSuchFile and that file's path.
ZKF_NODISCARD ZKF_API int ZKF_CreateDB(const ZKS_CreateDB* request);
// The hooks must give the old definitions until it returns. An index that holds keys can only be moved, or given a
// frame that adds to its own, and only as the request's single change. The index of an added column counts the stored
// records as indexed; that of a changed column is empty, for ZKF_CreateDBIndices to fill. Moving a database moves its
// data files, not its indexes. A lexicon can be moved or given another character set, and keeps its entries: an entry
// that the new set cannot hold fails the change with 18905, and the lexicon stays as it was.
ZKF_NODISCARD ZKF_API int ZKF_AlterDB(const ZKS_AlterDB* request);
// Deletes the database's files, as far as it can. When the host fails to list its columns, the call fails with the data
// files still there, so that it can be made again; a database that the host no longer knows (18025) loses what is
// found.
ZKF_NODISCARD ZKF_API int ZKF_RemoveDB(uint32_t databaseID);
// Rebuilds the selected indexes without the deleted records and, when no index was left out, the data files too. An
// index that has not changed, and that no record has left or come back to since its last rebuild, stays as it is. The
// other records keep their identifiers. A failure leaves the files that were being rebuilt as they were, but for one:
// records whose data cannot be read are kept as deleted, and the call fails with the first one's error, its identifier
// as the text.
ZKF_NODISCARD ZKF_API int ZKF_OptimizeDB(const ZKS_OptimizeDB* request);

// The number of live records, or of a lexicon's entries; -1 on failure. `hasImages` may be null; it tells that there
// are records, and that they have column images.
ZKF_NODISCARD ZKF_API int32_t ZKF_CountDBRecords(uint32_t databaseID, int* hasImages);
// When the records, and `withIndexes` the indexes, last changed: in local time and in seconds since 1970, either of
// which may be null. For a lexicon, and a database without files, it is the time of the definition.
ZKF_NODISCARD ZKF_API int ZKF_GetDBMaintDate(uint32_t databaseID, int withIndexes, ZKS_Date* date, uint64_t* time);

// --- Indexes ---

// Adds the stored records that the indexes lack, batch by batch; after an interruption another call takes the work up.
// A failed write can leave an index damaged: empty it with ZKF_RemoveDBIndices, and fill it again.
ZKF_NODISCARD ZKF_API int ZKF_CreateDBIndices(ZKS_CreateDBIndex* request);
// Takes records out of the indexes, until ZKF_CreateDBIndices puts them back. When it fails, the records count as not
// indexed though some may still be listed: call ZKF_CreateDBIndices before trying again.
ZKF_NODISCARD ZKF_API int ZKF_RemoveDBIndices(const ZKS_RemoveDBIndex* request);
// Checks every key and list. Indexes that list removed records fail with 18122, which names the first of them; the
// next optimisation mends them.
ZKF_NODISCARD ZKF_API int ZKF_ValidateDBIndices(const ZKS_ValidateDBIndex* request);

enum { kIndexStatusFailed = -1, kIndexStatusUnusable = -2 };  // The second: its files are missing or damaged.
// The number of keys in a column's index; for column 0, in the first index that has any. `highestID` may be null; it
// gets the database's highest record identifier.
ZKF_NODISCARD ZKF_API int32_t ZKF_GetDBIndicesStatus(uint32_t databaseID, uint32_t columnID, uint32_t* highestID);

// What a new frame would mean for a column's index: 0 it fits the index as it is, 1 the index is to be built anew, -1
// it is refused.
ZKF_NODISCARD ZKF_API int32_t ZKF_DifferDBIndexFrame(uint32_t databaseID, uint32_t columnID, const char* frameText);
// Checks a frame, and with `out` writes its short form; the text as it is when that would be longer. `out` needs room
// for the text; when it is null or the text itself, nothing is written. For "@path" the short form goes into that file,
// and `out` gets the text.
ZKF_NODISCARD ZKF_API int ZKF_FormatDBIndexFrame(const char* frameText, char* out);
// Converts the names in the stored frames from `charset` (0: the database's) to the locale's.
ZKF_NODISCARD ZKF_API int ZKF_AlterDBIndexFrame(uint32_t databaseID, uint32_t charset);
// Checks a DOCUMENT column's frame, and returns 1; or a CHAR column's filters (regular expressions, one a line, or
// "@path" for a file of them), and returns their number. -1 when they are refused.
ZKF_NODISCARD ZKF_API int32_t ZKF_CheckDBIndexAttrs(const char* typeName, const char* attributes);

// --- Files ---

// The directory has no trailing '/'. A data file has column 0 and no column name. Returns 0 to stop.
typedef int (*ZKF_DBFileProc)(void* context, const char* directory, const char* fileName, uint32_t columnID,
                              const char* columnName);
// Hands over the data files, then each column's index files. Returns 0 when it did not get to the end.
ZKF_NODISCARD ZKF_API int ZKF_EnumerateDBFiles(uint32_t databaseID, ZKF_DBFileProc visit, void* context);

// Called when a column's index, or for column 0 the data files, have been copied, while no one reads the database:
// the host now puts the new directory into its definition. Returns 0 to refuse.
typedef int (*ZKF_ConfirmMoveProc)(void* context, uint32_t databaseID, uint32_t columnID);
// Moves the listed indexes and then the data files. A set of files that fails or is refused stays where it was; those
// before it stay moved. `confirm` may be null.
ZKF_NODISCARD ZKF_API int ZKF_MoveDBFiles(const ZKS_MoveDBFile* request, ZKF_ConfirmMoveProc confirm, void* context);

// The name that a database's file would have in the database `databaseID`. It is up to 10 bytes longer.
ZKF_NODISCARD ZKF_API int ZKF_ReformDBFileName(const char* fileName, uint32_t databaseID, char* out);

// --- The process ---

// Null changes nothing. Fails, storing nothing, when the cache of open indexes cannot start.
ZKF_NODISCARD ZKF_API int ZKF_SetDBMaintOption(const ZKS_MaintDBOption* options);
// Closes the cached indexes and stops the cache.
ZKF_API int ZKF_AuditDBMaint(void);
// Every operation commits by itself, so these do nothing.
ZKF_NODISCARD ZKF_API int ZKF_CommitDBMaint(uint32_t unused, uint32_t alsoUnused);
ZKF_NODISCARD ZKF_API int ZKF_RollbackDBMaint(uint32_t unused, uint32_t alsoUnused);

ZKF_END_DECLS
