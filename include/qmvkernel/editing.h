// Changing records after they have been loaded: insert, update, modify, copy, delete, remove and recover.
//
// Record identifiers come as range sets: a word stands for itself, and the words a, 0, b for a to b. A set is sorted in
// place, and its count of words replaced. A database with a change log notes each change there, and keeps no mirror
// map. What a call has stored, deleted or recovered stays so, even when it fails afterwards.
#pragma once

#include <qmvkernel/export.h>
#include <qmvkernel/loading.h>
#include <qmvkernel/raw_records.h>

ZKF_BEGIN_DECLS

#pragma pack(push, 4)

typedef struct ZKS_InsertDBRec {
  uint32_t databaseID;
  uint32_t securityCode;
  uint32_t groupID;
  char password[12];              // Up to 8 characters; empty for none.
  ZKS_DBColumn* columns;          // A DATE, NUMBER, CHAR or BIT column may be named more than once.
  char separator[12];             // Between the values of one column; empty for the control file's.
  const char* documentDirectory;  // Where relative document references lie; may be null.
  const char* controlPath;        // The load control file; may be null.
  uint32_t sourceID;              // Not 0: the record's identifier at its source, for the mirror map.
  int (*moreInput)(uint64_t context, ZKS_LoadDBRec* request);  // As for a load.
  uint64_t moreInputContext;
} ZKS_InsertDBRec;

typedef struct ZKS_UpdateDBRec {
  uint32_t databaseID;
  uint32_t idCount;
  uint32_t* ids;          // With a paired set, identifiers of the source.
  uint32_t securityCode;  // In these three, all bytes 0xFF (eight of the password) keep what is stored.
  uint32_t groupID;
  char password[12];
  ZKS_DBColumn* columns;  // An empty value clears its column. Null changes only the three above.
  char separator[12];
  const char* documentDirectory;
  const char* controlPath;
  uint32_t pairedCount;
  uint32_t* pairedIDs;         // Each record's new identifier at the source; 0xFFFFFFFF deletes the record.
  uint32_t keepsSecurityCode;  // These overwrite their members with 0xFF.
  uint32_t keepsGroup;
  uint32_t keepsPassword;
  // Not 0: `newIDs` (may be null) gets each record's identifier afterwards, 0 for one that was deleted and 0xFFFFFFFF
  // for one that failed. When they do not all fit, the loaded-ID file has them all.
  uint32_t newIDCapacity;
  uint32_t* newIDs;
  ZKF_ProgressProc progress;  // Optional. The phases are "1" removing old keys, "2" writing, "3" adding new keys.
} ZKS_UpdateDBRec;

typedef struct ZKS_ModifyDBRec {
  uint32_t databaseID;
  const char* dataPath;  // These four as for a load.
  const char* controlPath;
  const char* formatName;
  uint32_t inputCharset;
  uint32_t securityCode;  // These three for a raw record that has none of its own.
  uint32_t groupID;
  char password[12];
  uint32_t keepsSecurityCode;  // What is stored stays, whatever the raw record says.
  uint32_t keepsGroup;
  uint32_t keepsPassword;
  uint32_t newIDCapacity;  // These three as for an update.
  uint32_t* newIDs;
  ZKF_ProgressProc progress;
} ZKS_ModifyDBRec;

typedef struct ZKS_CopytoDBRec {
  uint32_t targetID;
  uint32_t sourceID;        // A database, or with a record source a view.
  const char* columnNames;  // Parted by tabs, spaces, ';' or ','. Null, empty or "*" for all that the target has.
  ZKF_RecordSourceProc recordSource;
  uint64_t recordSourceContext;
  uint32_t idCount;
  uint32_t* ids;            // Null or empty for all records.
  uint32_t isSorted;        // The set is used as it is.
  uint32_t indexesAll;      // Otherwise only the index-at-load columns are indexed.
  uint32_t listsLoadedIDs;  // This and the rest as for a load.
  int (*moreInput)(uint64_t context, ZKS_LoadDBRec* request);
  uint64_t moreInputContext;
  ZKF_ProgressProc progress;
  HZTFLOW threadFlow;
} ZKS_CopytoDBRec;

typedef struct ZKS_DeleteDBRec {
  uint32_t databaseID;
  uint32_t idCount;
  uint32_t* ids;      // Null empties the database.
  uint32_t isMirror;  // They are identifiers of the source.
} ZKS_DeleteDBRec;

typedef struct ZKS_RemoveDBRec {
  uint32_t databaseID;
  uint32_t idCount;
  uint32_t* ids;
  uint32_t isMirror;
  ZKF_ProgressProc progress;  // Optional.
} ZKS_RemoveDBRec;

#pragma pack(pop)

static_assert(sizeof(ZKS_InsertDBRec) == 80 && sizeof(ZKS_UpdateDBRec) == 116 && sizeof(ZKS_ModifyDBRec) == 84,
              "layout");
static_assert(sizeof(ZKS_CopytoDBRec) == 88 && sizeof(ZKS_DeleteDBRec) == 20 && sizeof(ZKS_RemoveDBRec) == 28,
              "layout");

// Returns the new record's identifier; 0 when there is nothing to store or the source's record is there already; -1 on
// failure.
ZKF_NODISCARD ZKF_API int32_t ZKF_InsertDBRecord(ZKS_InsertDBRec* request, uint32_t loadNumber, int unused);

// The next three go on past a record that fails, and commit batch by batch. They return the records committed, and -1
// when they fail before any was committed or rejected. The failure, early or late, is in the report's error code and
// prompt; `report` may be null, but then a change log or mirror map that could not be written gives -1 too.

// Gives all records of a set the same values. When an indexed PHRASE or DOCUMENT column changes, each record is stored
// as a new version under a new identifier, and the old one is deleted; otherwise it is rewritten in place. A record
// that is left without values is deleted. A deleted or removed record fails alone, with a line in the load error file;
// identifiers above the highest are left out when the set is sorted, as a deletion leaves them: they neither fail nor
// count, and the sorted count says how many the set kept.
ZKF_NODISCARD ZKF_API int32_t ZKF_UpdateDBRecords(ZKS_UpdateDBRec* request, ZKS_MaintDBReport* report,
                                                  uint32_t loadNumber, int unused);
// Updates the records that the raw records of a file name by their document numbers, each with its own values. The
// columns that change are those listed in the control file, or else those of the first raw record. Input that cannot be
// read ends the run and costs the batch of 10,000 under way: -1 when it is the first, else the count of the records
// that the batches before it changed, with the error in the report. A record may take the unique value of another
// record of its batch that gives it up (so that two can swap), but not of one that keeps it, because it does not carry
// the column or was rejected before.
ZKF_NODISCARD ZKF_API int32_t ZKF_ModifyDBRecords(ZKS_ModifyDBRec* request, ZKS_MaintDBReport* report,
                                                  uint32_t loadNumber, int unused);
// Appends records of another database or of a view. Each column goes to the target's column of the same name; a named
// column that the target lacks fails the copy with kErrNoSuchColumn.
ZKF_NODISCARD ZKF_API int32_t ZKF_CopytoDBRecords(ZKS_CopytoDBRec* request, ZKS_MaintDBReport* report,
                                                  uint32_t loadNumber, int unused);

// The next two return how many live records have gone, or -1; `liveCount` (may be null) gets how many are left. When
// none is, the database is emptied: identifiers start again from 1, and nothing can be recovered.

// Deleted records keep their contents, and their postings in all but the index-at-load indexes.
ZKF_NODISCARD ZKF_API int32_t ZKF_DeleteDBRecords(ZKS_DeleteDBRec* request, uint32_t loadNumber, int unused,
                                                  uint32_t* liveCount);
// Removed records are gone for good, and identifiers at the end are handed out again. In a database with indexes and a
// format string this only deletes.
ZKF_NODISCARD ZKF_API int32_t ZKF_RemoveDBRecords(ZKS_RemoveDBRec* request, uint32_t* liveCount);

// Brings back every deleted record that has no newer version, without checking that unique values stay unique, with its
// postings in every index: those that an optimisation of some indexes dropped come back too. Returns their number, or
// -1.
ZKF_NODISCARD ZKF_API int32_t ZKF_RecoverDBRecords(uint32_t databaseID, uint32_t unused);

ZKF_END_DECLS
