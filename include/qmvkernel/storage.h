// Reading a database's records: data descriptors, record sets, the value filter and walks over identifiers.
//
// A descriptor serves one thread at a time. While it is open the database's writers cannot commit, so it sees one
// state of the database. Failures set the calling thread's last error.
#pragma once

#include <qmvkernel/export.h>
#include <qmvkernel/foundation.h>

ZKF_BEGIN_DECLS

// Where the content of a DOCUMENT or BIT value is kept.
enum {
  kStoredInline = 0,           // In the record.
  kStoredInSideFile = 0x0800,  // In the database's file of documents or of bit values ("CLASS").
  kStoredInOwnFile = 0x1000,   // In a file of its own that the database owns ("ALONE").
  kStoredAsLink = 0x1800,      // Elsewhere: the value is a URL ("LINK").
  kStoredAsNull = 0x2000,      // Nowhere ("DUMB").
};

// What the value of an entry that comes from a column image begins with.
enum { kWeightNone = 0, kWeightAlone = 1, kWeightThenText = -1 };

// The modes of ZKF_SetDBDataParams. Raw DATE and NUMBER values are in their stored form.
enum {
  kDataPrinted = 0,
  kDataRawAllImages = 1,  // Where column images serve, every image column is delivered.
  kDataRaw = -1,          // Where column images serve, the selected columns are delivered with their weights.
};

// The operators of a value filter. The four orderings take exactly one value.
enum {
  kFilterLessOrEqual = -2,
  kFilterLess = -1,
  kFilterEqual = 0,  // To one of the values, or inside one of the ranges.
  kFilterGreater = 1,
  kFilterGreaterOrEqual = 2,
  kFilterNotEqual = 3,  // Also every other code.
};
// In a filter's value text: between two values, and between the bounds of a range.
enum { kFilterValueMark = 0x01, kFilterRangeMark = 0x02 };

// The bits of ZKF_HasDBDataDeleted's detailed answer.
enum { kHasDeletedRecords = 1, kHasRemovedRecords = 2 };

enum { kRecordPasswordLength = 8, kRecencyPeriods = 5 };

#pragma pack(push, 4)

// A value after the first of a DOCUMENT or BIT column. Its bytes follow it in the same block.
typedef struct ZKS_DATAValue {
  uint32_t number;  // 2, 3, ... in stored order; 1 for a value that ZKF_ReferDBDataRecord displaced.
  uint16_t formatID;
  uint16_t storageKind;
  uint32_t isNull;
  uint32_t isLink;
  uint32_t isFile;
  uint32_t keepFile;
  uint32_t length;
  char* value;
  struct ZKS_DATAValue* next;
} ZKS_DATAValue;

// One column of a record set.
typedef struct ZKS_DATAColumn {
  uint32_t columnID;
  char typeName[16];
  ZKS_DATAValue* further;
  uint32_t hasSeveral;  // The column holds more than one value.
  int32_t weightMode;   // kWeight...; the weight is a float.
  uint32_t isWhole;     // 0 when the value was cut to the preview length or withheld.
  uint16_t formatID;
  uint16_t storageKind;  // kStored...
  uint32_t isNull;
  uint32_t isLink;    // The value is a URL.
  uint32_t isFile;    // The value is the path of a file that holds the content.
  uint32_t keepFile;  // That file is not the set's to delete.
  uint32_t length;    // It counts the NUL of a path, of a printed or joined text and of a preview.
  char* value;        // A NUL always follows the bytes.
} ZKS_DATAColumn;

// A record set: the columns of one record that have a value.
typedef struct ZKS_DATARecord {
  uint32_t recordID;
  uint32_t isNewerVersion;  // The record asked for was replaced by this one.
  float weight;
  uint32_t securityCode;  // The access attributes; zeros where the record has none.
  uint32_t groupID;
  char password[kRecordPasswordLength + 4];
  uint32_t columnCount;
  ZKS_DATAColumn* columns;
  void* owner;  // The engine's.
} ZKS_DATARecord;

typedef struct ZKS_DATAWeight {
  uint32_t columnID;  // 0 in the last pair of an array, which holds the record's weight.
  float weight;
} ZKS_DATAWeight;

// Who reads, and how values are delivered.
typedef struct ZKS_DATACtrl {
  uint32_t skipAccessCheck;
  uint32_t securityLevel;  // From 1, the most trusted, up to the record's security code.
  uint32_t groupID;
  char password[kRecordPasswordLength + 1];
  char separator[11];  // Joins the values of a column; when empty a NUL does.
  // Positive: text documents are cut to so many bytes, and other documents withheld. Negative: the same, but only in
  // columns with several values. 0: everything is delivered whole.
  int32_t previewLength;
  uint32_t followUpdates;  // A deleted record is answered by its current version.
} ZKS_DATACtrl;

// Points `*values` at a record's values in stored form and returns how many they are; negative on failure.
typedef int32_t (*ZKF_FilterValueProc)(void* context, uint32_t recordID, const void** values);
// Non-zero stops a walk.
typedef int (*ZKF_FilterInterruptProc)(void* context);

// A condition on one column.
typedef struct ZKS_DATAFlt {
  ZKF_FilterValueProc valueProc;  // Null: the values are read from the database.
  void* valueContext;
  ZKF_FilterInterruptProc interruptProc;  // May be null.
  void* interruptContext;
  uint32_t columnID;      // 0 removes the filter.
  const char* valueText;  // Null or empty stands for "no value".
  uint32_t noPattern;     // A date with parts left out is not a pattern.
  uint32_t exact;         // CHAR values are compared byte for byte.
  int32_t operation;      // kFilter...
} ZKS_DATAFlt;

// A data descriptor, as far as the host may read it. Only the engine makes and changes one.
typedef struct ZKS_DATADesc {
  void* reserved[3];
  uint32_t databaseID;
  uint32_t charset;
  uint64_t referenceTime;  // That of the database's word-parse settings.
  // The recency window, all ones until ZKF_FocusDBDataTime places it: the highest identifier then; the period that the
  // newest record falls into, from 0 to kRecencyPeriods; what is left of that period's count, then the later counts.
  uint32_t focusHighestID;
  uint32_t focusLevel;
  uint32_t focusCounts[kRecencyPeriods];
  uint32_t weightColumnID;
  uint32_t maxImageLength;  // ZKF_GetDBDataRecord refuses a record that is stored longer, with 18073.
  ZKS_FormatSuit formats;
  uint32_t smallAddresses;  // The database is in storage mode 4.
} ZKS_DATADesc;

#pragma pack(pop)

static_assert(sizeof(ZKS_DATAValue) == 44 && offsetof(ZKS_DATAValue, value) == 28, "layout");
static_assert(sizeof(ZKS_DATAColumn) == 72 && offsetof(ZKS_DATAColumn, length) == 60, "layout");
static_assert(sizeof(ZKS_DATARecord) == 52 && offsetof(ZKS_DATARecord, columnCount) == 32, "layout");
static_assert(sizeof(ZKS_DATAWeight) == 8, "layout");
static_assert(sizeof(ZKS_DATACtrl) == 40 && offsetof(ZKS_DATACtrl, previewLength) == 32, "layout");
static_assert(sizeof(ZKS_DATAFlt) == 56 && offsetof(ZKS_DATAFlt, valueText) == 36, "layout");
static_assert(sizeof(ZKS_DATADesc) == 304 && offsetof(ZKS_DATADesc, referenceTime) == 32 &&
                  offsetof(ZKS_DATADesc, formats) == 76,
              "layout");

// ---- Descriptors

// Opens the database of `definition` or, when that is null, of `databaseID`. All columns are selected, the access
// check is off and the preview length is -1. Null on failure.
ZKF_NODISCARD ZKF_API ZKS_DATADesc* ZKF_OpenDBData(const ZKS_DatabaseDict* definition, uint32_t databaseID);
// Null is harmless, and so is a descriptor closed already, unless one opened since has been given its address; any
// other call with a closed one is not.
ZKF_API void ZKF_CloseDBData(ZKS_DATADesc* desc);

// Selects the columns to deliver (none: all) and their form. A null `control` or a mode other than kDataPrinted means
// raw values, deleted records included, and no access check. When all selected columns have column images and there
// is no access check, records are read from those. 1 or 0.
ZKF_NODISCARD ZKF_API int ZKF_SetDBDataParams(ZKS_DATADesc* desc, const ZKS_DATACtrl* control,
                                              const uint32_t* columnIDs, int32_t count, int mode);

// Brings the files that records will be read from into the system's cache.
ZKF_API void ZKF_PreviewDBData(ZKS_DATADesc* desc);

// ---- Records. What these return is the descriptor's, and valid until the next call that reads a record.

// Null on failure: 18005 when there is no such record, 18010 to 18012 when the reader may not see it.
ZKF_NODISCARD ZKF_API const ZKS_DATARecord* ZKF_GetDBDataRecord(ZKS_DATADesc* desc, uint32_t recordID);
// One column, selected or not. The entry's column identifier is 0 when the record has no value in it.
ZKF_NODISCARD ZKF_API const ZKS_DATAColumn* ZKF_GetDBDataColumn(ZKS_DATADesc* desc, uint32_t recordID,
                                                                uint32_t columnID);
// The weights of the selected columns (unless `recordWeightOnly`) and of the record. Null for a record that is gone.
ZKF_NODISCARD ZKF_API const ZKS_DATAWeight* ZKF_GetDBDataWeight(ZKS_DATADesc* desc, uint32_t recordID,
                                                                int recordWeightOnly);
// Prints raw DATE, NUMBER, CHAR and PHRASE values as stored ones would be. A count of 0 gives the last set again.
ZKF_NODISCARD ZKF_API const ZKS_DATARecord* ZKF_NewDBDataRecord(ZKS_DATADesc* desc, const ZKS_DATAColumn* values,
                                                                int32_t count);

// ---- Changing one entry of a set. They give 1 or 0, and 1 when there is no such entry or nothing to do.

// Loads the content of a file or a link into memory.
ZKF_NODISCARD ZKF_API int ZKF_UploadDBDataRecord(ZKS_DATARecord* set, int32_t index);
// Puts the content into a temporary file of the set's own, named with the first of `suffixes` ("doc;rtf"; may be
// null). With `takeLink`, a null value that is followed by a link is replaced by that link instead.
ZKF_NODISCARD ZKF_API int ZKF_RefileDBDataRecord(ZKS_DATARecord* set, int32_t index, const char* suffixes,
                                                 int takeLink);
// Puts `text` in front of the entry's only value. The text comes from Z_MemAlloc and is the call's whatever happens.
// Unless its last byte is a NUL it is cut between characters of `charset` to make room for one.
ZKF_NODISCARD ZKF_API int ZKF_ReferDBDataRecord(ZKS_DATARecord* set, int32_t index, uint16_t formatID, char* text,
                                                int32_t length, uint32_t charset);

// ---- Counts and identifiers

// Whether there are deleted records; with `detailed`, kHasDeletedRecords and kHasRemovedRecords.
ZKF_NODISCARD ZKF_API uint32_t ZKF_HasDBDataDeleted(ZKS_DATADesc* desc, int detailed);
ZKF_NODISCARD ZKF_API uint32_t ZKF_GetDBDataMaxID(ZKS_DATADesc* desc);
// The number of live records.
ZKF_NODISCARD ZKF_API uint32_t ZKF_GetDBDataCount(ZKS_DATADesc* desc);

// Sets the condition of ZKF_GetDBDataNextID; a column that the database lacks removes it. Without a value callback
// this also selects the filter's column alone, raw. 1 or 0.
ZKF_NODISCARD ZKF_API int ZKF_SetDBDataFilter(ZKS_DATADesc* desc, const ZKS_DATAFlt* filter);
// The live record in (`after`, `upper`] that passes the filter after `skip` others have. 0 with `*done` 1 when there
// is none; 0 with `*done` 0 on failure or interruption.
ZKF_NODISCARD ZKF_API uint32_t ZKF_GetDBDataNextID(ZKS_DATADesc* desc, uint32_t after, uint32_t skip, uint32_t upper,
                                                   int* done);
// Zeroes the identifiers of deleted and removed records in every `stride`-th word of a sorted array of `count` words;
// with `checkWithIndex` also those that were never given out. Returns how many, all ones on failure.
ZKF_NODISCARD ZKF_API uint32_t ZKF_ValidateDBDataIDs(ZKS_DATADesc* desc, int checkWithIndex, uint32_t* recordIDs,
                                                     int32_t count, int stride);
// Writes the live identifiers above `after` as a range set (<zunkit/range.h>) of at most `capacity` words. Returns
// the words used, all ones on failure; `*covered` (may be null) gets the number of identifiers.
ZKF_NODISCARD ZKF_API uint32_t ZKF_CompressDBDataIDs(ZKS_DATADesc* desc, uint32_t* words, int32_t capacity,
                                                     uint32_t after, uint32_t* covered);

// Places the descriptor's recency window. `counts` go with the ages "today", a day, a week, a month and a year.
// The age is that of `dateColumn` in the last record; without a column, that of the packed `date` when `base` is not
// 0; else that of the database's last change, which `date` (7 bytes, may be null) then receives.
ZKF_API void ZKF_FocusDBDataTime(ZKS_DATADesc* desc, const uint32_t* counts, uint32_t dateColumn, uint32_t base,
                                 uint8_t* date);

ZKF_END_DECLS
