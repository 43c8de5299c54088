// Raw records: reading input files record by record under a load control file, and writing the binary TRANS format.
// docs/input-formats.md describes the input kinds and the options.
//
// Three character sets meet here: the input's, the database's (values are converted to it when they are taken) and the
// locale's (names exchanged with the host). The length of a text value counts its NUL. Unless a call says otherwise it
// returns 1, or 0 with the last error set.
//
// A call without the descriptor, record, value or file that it works on is refused with kErrAccessCheck and a mark of
// its own (errors.h) and its failure result. A reopen so refused closes the descriptor, as a failed one does, and a
// value given to ZKF_AddRawColumnsData so refused is freed, as every value that it does not attach.
#pragma once

#include <qmvkernel/export.h>
#include <qmvkernel/foundation.h>
#include <zunkit/file.h>
#include <zunkit/path.h>

ZKF_BEGIN_DECLS

enum {
  kInputStandard = 1,   // tagged text; tags are column names
  kInputIdentiStd = 2,  // tags are column identifiers
  kInputSimpleStd = 3,  // tags are ordinals of the listed columns
  kInputSequence = 4,   // one line a listed column, without tags
  kInputFullText = 5,   // a record is one text
  kInputTransport = 6,  // TRANS
  kInputISO2709 = 7,
  kInputXML = 8,
};

// CHECK_TEXT_ITERATIVE: what becomes of a PHRASE or DOCUMENT column that a record names more than once.
enum { kRepeatKeepsLast = 0, kRepeatRefused = 1, kRepeatJoin0 = 2, kRepeatJoin1 = 3, kRepeatJoin2 = 4 };
// THROUGHT_ACCESS, beside 0 and 1.
enum { kThroughAccessShare = -1 };

enum { kRawNameSize = 32, kRawPasswordSize = 9 };

// The engine's byte encoders and decoders.
typedef struct ZKS_ByteCodec ZKS_TXTEncodeDesc;
typedef struct ZKS_ByteCodec ZKS_TXTDecodeDesc;

// The head of one raw record.
typedef struct ZKS_RawRecordData {
  uint32_t documentNumber;  // 0 when the input gives none
  uint32_t securityCode;
  uint32_t groupCode;
  char password[kRawPasswordSize];
  uint64_t sourceOffset;  // where the record lies in its data file
  uint32_t sourceLength;
} ZKS_RawRecordData;

// One value as it was read. Its bytes and a NUL follow it in the same block.
typedef struct ZKS_RawColumnData {
  uint32_t columnId;        // 0 until the value is matched to a column
  char name[kRawNameSize];  // the tag it came with, then the column's name
  uint32_t attribute;       // from the column's definition
  uint32_t built;           // the host supplied it for a column that the input left empty
  uint32_t length;
  char* data;
  char formatName[kRawNameSize];
  char storageName[kRawNameSize];
  struct ZKS_RawColumnData* next;
} ZKS_RawColumnData;

// One value ready for the database. Its bytes follow it in the same block.
typedef struct ZKS_DBColumn {
  uint32_t columnId;
  char formatName[kRawNameSize];
  char storageName[kRawNameSize];
  uint32_t built;
  uint32_t length;
  char* data;  // null when the length is 0
  struct ZKS_DBColumn* next;
} ZKS_DBColumn;

// Ties a column to the tags of the input, and holds its values of the current record.
typedef struct ZKS_RawColumnCtrl {
  ZKS_ColumnDict column;       // with its name in the input's character set
  char tagName[kRawNameSize];  // another name that the input may use
  ZKS_RawColumnData* values;   // in the order of their arrival
  uint32_t hasDocumentFormat;  // a DOCUMENT value of this record has a format or is a reference
  uint32_t inUse;              // else its values are dropped
  ZKS_RawColumnData* lastValue;
} ZKS_RawColumnCtrl;

// An input being read, with its options.
typedef struct ZKS_RAWDesc {
  HZFILE dataFile;  // null between files
  char dataFileName[kMaxPath];
  uint32_t isNewFile;  // the last read opened a data file
  uint32_t atEnd;      // of the data file or of the list
  uint32_t isFinal;    // with atEnd: no further file can follow
  char* listName;      // null for a single data file
  uint64_t listPosition;

  uint32_t dbId;
  uint32_t dbCharset;
  uint32_t inputCharset;  // a TRANS or XML file may declare its own
  uint32_t localeCharset;

  // The options of the load control file.
  uint8_t inputKind;
  char bitFormatName[17];
  uint16_t bitFormatId;
  uint32_t pathFromFile;  // no DATA_PATH_DEFAULT: the data path follows the data file
  char dataPath[kMaxPath];
  uint32_t dataPathLength;
  int32_t centuryDefault;  // -1 for none
  int32_t throughAccess;
  char* htmlBase;  // this and the XML texts are in the database's character set
  char segmentMark[64];
  char sentenceMark[64];
  char newLineMark[64];
  char hitShowMark[64];
  char keepCData[768];
  uint32_t filterCData;
  uint32_t overwritePI;
  uint32_t columnAutoMatch;
  uint32_t namizeISO2709Field;
  uint32_t ignoreRecordCrypt;
  uint32_t fileSuffixPrior;
  uint32_t syncCreateIndex;
  uint32_t classBitStore;
  uint32_t classDocumentStore;
  uint32_t waiveDocumentRefer;
  uint32_t waiveOEMFilterText;
  uint32_t maskOEMFilterError;
  uint32_t keepTextActual;
  int32_t checkTextIterative;
  uint32_t separatorLength;
  char separator[12];  // in the database's character set
  uint32_t inputSeparatorLength;
  char inputSeparator[12];
  uint32_t prefixLength;
  char tagPrefix[32];  // with its '<'
  uint32_t startRecord;
  uint32_t recordsLeft;   // of the portion of input being loaded
  uint32_t processCount;  // of the whole load
  uint32_t errorLimit;
  uint32_t commitSize;

  uint32_t noSequence;   // no COLUMN_NAME_SEQUENCE: every column has a control, and an unknown tag is an error
  uint32_t filledCount;  // the controls that hold values
  uint32_t listedCount;
  uint32_t controlCapacity;
  uint32_t controlCount;
  ZKS_RawColumnCtrl* controls;
  uint32_t* controlIndex;  // the controls' positions by name, then by identifier; null while not built
  ZKS_RawColumnData* builtValues;

  // The state of reading.
  ZKS_RawRecordData* record;  // the head being filled
  uint32_t keepEmpty;         // empty values are attached, so that they clear their columns
  uint32_t recordSizeLimit;
  uint32_t recordSize;
  uint32_t checksSize;
  char pendingFormat[kRawNameSize];
  char pendingStorage[kRawNameSize];
  char pendingTag[kRawNameSize];  // empty for a record separator
  uint64_t recordOffset;          // where the current or the next record starts
  uint32_t tagPending;
  uint32_t tagLineComplete;
  ZKS_GroupDict groupCache;
  uint32_t columnKey;
  ZKS_TXTDecodeDesc* decoder;
  struct ZKS_XMLParseCtx* xmlContext;
} ZKS_RAWDesc;

// --- The descriptor ---

// Opens the data file `dataFile`, or with `isList` the list of data files of that name; without a name there is no
// input. Without a control file the options keep their defaults and `kindName` (may be null) gives the input kind. An
// `inputCharset` of 0 is the database's. Null on failure.
ZKF_NODISCARD ZKF_API ZKS_RAWDesc* ZKF_OpenRawDesc(uint32_t dbId, const char* dataFile, const char* controlFile,
                                                   int isList, uint32_t dbCharset, uint32_t inputCharset,
                                                   const char* kindName);
// Moves the descriptor to another database: it gets that one's columns and reads on where it stands. On failure it is
// closed, and the result is null.
ZKF_NODISCARD ZKF_API ZKS_RAWDesc* ZKF_ReopenRawDesc(ZKS_RAWDesc* raw, const char* controlFile,
                                                     const ZKS_DatabaseDict* database);
// Null is harmless, and so is a descriptor closed already, unless one opened since has been given its address.
ZKF_API void ZKF_CloseRawDesc(ZKS_RAWDesc* raw);
// Writes the options as a control file; an empty `fileName` receives a temporary name. With `converted`, and for TRANS
// input, the file is one for data that is in the database's character set already.
ZKF_NODISCARD ZKF_API int ZKF_WriteRawControlFile(ZKS_RAWDesc* raw, char* fileName, int size, int converted);

// --- Reading ---

// Opens the list's next data file: 1, 0 when there is none, -1 on failure.
ZKF_NODISCARD ZKF_API int32_t ZKF_GetRawNextDataFile(ZKS_RAWDesc* raw);
// Reads one record into `record` and the column controls. After a success a filledCount of 0 means no record: an empty
// one, the end of a file or, with atEnd and isFinal, the end of the input. After a failure reading may go on.
ZKF_NODISCARD ZKF_API int ZKF_ReadRawRecordData(ZKS_RAWDesc* raw, ZKS_RawRecordData* record);
// Passes over records, but never beyond the end of the current data file.
ZKF_NODISCARD ZKF_API int ZKF_SkipRawRecordData(ZKS_RAWDesc* raw, int count);
// Copies bytes of the current data file, such as a rejected record's, to `output`.
ZKF_NODISCARD ZKF_API int ZKF_SaveRawRecordData(ZKS_RAWDesc* raw, uint64_t offset, int length, HZFILE output);
// Resolves a user group and gives its code to the record being read.
ZKF_NODISCARD ZKF_API int ZKF_GetRawGroupCrypt(ZKS_RAWDesc* raw, const char* groupName);

// --- Column controls ---

// For a column that has a control already, only its use changes.
ZKF_NODISCARD ZKF_API int ZKF_AddRawColumnCtrl(ZKS_RAWDesc* raw, const ZKS_ColumnDict* column, const char* tagName,
                                               int inUse);
// Finds a control by name or, without one, by identifier. `*position` (may be null) gets its position; when there is
// none, the number of controls, and the result is 0.
ZKF_NODISCARD ZKF_API int ZKF_GetRawColumnCtrl(ZKS_RAWDesc* raw, uint32_t columnId, const char* name,
                                               uint32_t* position);
// Without a listed sequence, takes the columns of the current record as the sequence. Returns the controls in use.
ZKF_API uint32_t ZKF_FixRawColumnCtrl(ZKS_RAWDesc* raw);

// --- Values ---

// A value with room for `length` bytes and a NUL. Its length field is left 0.
ZKF_NODISCARD ZKF_API ZKS_RawColumnData* ZKF_AllocRawColumnData(int length);
ZKF_API void ZKF_FreeRawColumnData(ZKS_RawColumnData* chain);
// Takes `*value` over, and attaches it to the column that its name stands for or drops it.
ZKF_NODISCARD ZKF_API int ZKF_AddRawColumnsData(ZKS_RAWDesc* raw, ZKS_RawColumnData** value);
// Takes a column's values, joined and converted; `*values` is null when there are none. `column`, read as signed, is an
// identifier when above 0 and else minus a control's position. With `build` an empty column gets the host's value.
// The value's name comes in `charset` (0: the database's). With null `values` they are dropped.
ZKF_NODISCARD ZKF_API int ZKF_GetRawColumnData(ZKS_RAWDesc* raw, uint32_t column, int build, uint32_t charset,
                                               ZKS_RawColumnData** values);

// A column value of `length` zero bytes; with a negative length, the host's value for the column in `charset`. Without
// an identifier the column is looked up by `name`.
ZKF_NODISCARD ZKF_API ZKS_DBColumn* ZKF_AllocRawDBColumnData(uint32_t dbId, uint32_t columnId, const char* name,
                                                             int length, uint32_t charset);
ZKF_API void ZKF_FreeRawDBColumnData(ZKS_DBColumn* chain);
// Takes the values of all columns.
ZKF_NODISCARD ZKF_API int ZKF_GetRawDBColumnData(ZKS_RAWDesc* raw, int build, ZKS_DBColumn** columns);

// --- The TRANS format ---

// Begins a record at the file's offset; at offset 0, after the file header if that is asked for.
ZKF_NODISCARD ZKF_API int ZKF_WriteTRANSRecord(const ZKS_RawRecordData* record, HZFILE file, int withFileHeader);
// With `dataIsFile` the column's data names the file that holds it. A key other than 0 scrambles the data, and an
// encoder (may be null) compresses it.
ZKF_NODISCARD ZKF_API int ZKF_WriteTRANSColumn(const ZKS_RawColumnData* column, HZFILE file, int dataIsFile,
                                               uint32_t columnKey, ZKS_TXTEncodeDesc* encoder);
// Reads a record's header, and before it the file header if there is one; without `record`, only the latter. Returns
// 1, 0 at the end of the file, -1 on failure. Every out-parameter may be null.
ZKF_NODISCARD ZKF_API int ZKF_ReadTRANSRecord(HZFILE file, ZKS_RawRecordData* record, uint64_t* source, int* length,
                                              uint32_t* charset, float* version);
// Reads one column: into the current record of `raw`, and then `column` (may be null) gets the value's name, format,
// storage and length but not its bytes; else into `column`, whose data the caller frees with Z_MemFree; with neither,
// past it. `decoder` (may be null) keeps a decoder from call to call. Returns 1, 0 at the end of the record, -1 on
// failure.
ZKF_NODISCARD ZKF_API int ZKF_ReadTRANSColumn(HZFILE file, ZKS_RAWDesc* raw, ZKS_RawColumnData* column,
                                              uint32_t columnKey, ZKS_TXTDecodeDesc** decoder);
// Reads a whole record of the descriptor's data file, or with `skip` past it.
ZKF_NODISCARD ZKF_API int ZKF_ReadRecordTRANS(ZKS_RAWDesc* raw, int skip);
// The source offset and length with which the record at `offset` was written.
ZKF_NODISCARD ZKF_API int ZKF_GetSourceTRANS(HZFILE file, uint64_t offset, uint64_t* source, int* length);

ZKF_END_DECLS
