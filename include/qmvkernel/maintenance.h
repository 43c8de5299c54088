// Creating, altering and maintaining databases.
//
// The requests are packed to 4 bytes: a pointer may follow a 32-bit field directly.
#pragma once

#include <qmvkernel/export.h>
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

#pragma pack(pop)

static_assert(sizeof(ZKS_CreateDBColumn) == 48 && offsetof(ZKS_CreateDBColumn, frameText) == 32, "layout");
static_assert(sizeof(ZKS_CreateDB) == 32, "layout");
static_assert(sizeof(ZKS_AlterDBColumn) == 64 && offsetof(ZKS_AlterDBColumn, frameText) == 44, "layout");
static_assert(sizeof(ZKS_AlterDB) == 72, "layout");

ZKF_END_DECLS
