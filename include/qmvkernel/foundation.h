// The host's data dictionary and the hooks through which the engine asks it; dates, numbers and keys; regular
// expressions.
//
// Unless a call says otherwise it returns 1, or 0 with the calling thread's last error set (<qmvkernel/errors.h>).
// Character sets are those of <zunkit/charset.h>: 1 GB18030, 2 BIG5, 3 UTF-8. Fields named host... are the host's own.
#pragma once

#include <qmvkernel/export.h>

ZKF_BEGIN_DECLS

// --- Definitions ---

enum { kMaxColumnId = 1023, kMaxViewDatabases = 512 };

// The database types that are lexicons.
enum {
  kDBTypeSegment = 2,
  kDBTypeCustom = 4,
  kDBTypeStop = 8,
  kDBTypeSecondStop = 16,
  kDBTypeCustomOnly = 32,
  kDBTypeEntity = 512,
};

#pragma pack(push, 4)

// How a database's text is cut into terms. A dictionary identifier of 0 means none.
typedef struct ZKS_WordParseEnv {
  uint16_t sign;      // the generation of lexical analysis that is asked for
  int16_t tunedSign;  // the one that ZKF_TuneLexicalSign chose; -1 until then
  uint32_t segmentId;
  uint32_t customId;
  uint32_t stopId;
  uint32_t stopId2;
  uint32_t customOnlyId;  // a custom dictionary that alone decides which terms are kept
  uint32_t stemming;
  uint32_t keepCase;  // also makes the database's CHAR indexes case-sensitive
  uint32_t skipNumbers;
  uint32_t pairs;  // use the dictionary of word pairs or of character pairs
  uint32_t noStopWords;
  uint32_t commaKeepsSentence;
  uint32_t dotSplit;
  int32_t connectorMode;
  uint32_t charset;
  // When the definition last changed, in seconds since 1970; 0: always look for newer dictionaries.
  uint64_t referenceTime;
} ZKS_WordParseEnv;

typedef struct ZKS_DatabaseDict {
  uint32_t dbId;
  uint32_t hostWord1;
  uint16_t lexicalSign;  // filled by the engine, from wordParse
  uint16_t hostWord2;
  uint32_t charset;       // likewise
  uint32_t dbType;        // 2, 4, 8, 16, 32 and 512 are lexicons; 1 hands its records out raw
  uint32_t entryHint;     // a lexicon's number of entries, 0 when unknown
  int32_t columnCount;    // bounds every iteration over the columns
  uint32_t weightColumn;  // the column whose weight is the record's own
  uint32_t hostWord3;
  ZKS_WordParseEnv wordParse;
  uint64_t hostWord4;
  uint32_t changeLog;  // keep a log of the changes to records
  uint32_t hostWord5;
  // 0 compresses neither record values nor new inverted lists. Any other value allows both; lists then use NS3-2 when
  // it is positive, and LZBC when it is negative.
  int32_t invertMode;
  char dbName[32];
  char ownerName[32];
  char dataPath[128];
} ZKS_DatabaseDict;

typedef struct ZKS_ColumnDict {
  uint32_t columnId;  // 1 to kMaxColumnId; 0 ends an iteration
  char typeName[16];  // "PHRASE", "DOCUMENT", "CHAR", "DATE", "NUMBER" or "BIT"
  // A CHAR column's width. A NUMBER column's code: 0 to 6 a float with so many decimals; 9, 18 and 32 integers of so
  // many digits; 100 to 114 a double with 0 to 14 decimals.
  uint8_t widthCode;
  uint8_t columnFlag;    // the column takes no input
  uint8_t stemLanguage;  // 1 to 12; 0 chooses by the script
  uint8_t ngramMode;     // 0 none, 1 n-grams only, 2 or 3 n-grams when indexing, 4 n-grams and words
  uint32_t lexicalFlag;
  uint32_t noIndex;
  uint32_t weighted;     // keeps a weight for each record
  uint32_t imageColumn;  // its value is also kept in the compact column image
  uint32_t valueHook;    // the column-value hook supplies a value where the input has none
  uint32_t valueCheck;   // loaded values go to the column-value hook, and through the filters of the attribute hook
  uint32_t multiValue;
  uint32_t indexAtLoad;  // its keys are unique and indexed with every load; never for PHRASE, DOCUMENT and BIT
  uint32_t viewValue;    // filled by ZKF_GetOnticColumnDict
  uint32_t hostWord;
  uint16_t formatCode;  // print format of a DATE or NUMBER; all ones on entry to the hook when it is wanted
  char columnName[32];
  char hostBytes[64];
  // The folder of the column's index. Empty means the database's dataPath, which the column lookups then fill in; a
  // move of the data files leaves the indexes where they are.
  char indexPath[128];
} ZKS_ColumnDict;

typedef struct ZKS_FormatDict {
  uint16_t formatId;  // 0: not filled
  uint16_t hostWord;
  uint32_t compress;  // values of this format are stored compressed
  char formatName[16];
  char suffixes[32];  // parted by ';', ',' or ' '
} ZKS_FormatDict;

typedef struct ZKS_FormatSuit {
  ZKS_FormatDict text, html, xml, bit;
} ZKS_FormatSuit;

typedef struct ZKS_ConfigInfo {
  uint32_t memorySize;  // in megabytes
  uint32_t hostWord;
  uint32_t fileShareCount;   // among how many threads the open files are shared
  char dictionaryPath[260];  // the folder of the system dictionaries
} ZKS_ConfigInfo;

typedef struct ZKS_ViewDict {
  uint32_t viewId;
  uint32_t hostWord1;
  int32_t viewColumnCount;
  uint32_t hostWord2;
  uint32_t viewDatabases[kMaxViewDatabases];  // a 0 ends the list
} ZKS_ViewDict;

typedef struct ZKS_ViewColumnDict {
  uint32_t viewColumnId;
  char typeName[16];
  uint32_t viewValue;
  uint32_t baseDatabases[kMaxViewDatabases];  // a 0 ends the list
  uint32_t baseColumns[kMaxViewDatabases];    // the column it stands for in each, 0 for none
  char viewColumnName[32];
} ZKS_ViewColumnDict;

typedef struct ZKS_UserDict {
  uint32_t userId;
  char hostBytes[20];
  char userName[32];
} ZKS_UserDict;

typedef struct ZKS_GroupDict {
  uint32_t groupId;
  char groupName[32];
} ZKS_GroupDict;

// What the column-value hook is told about a value being loaded.
typedef struct ZKS_ValueCheckEnv {
  uint32_t charset;
  uint32_t widthCode;
  int32_t century;
} ZKS_ValueCheckEnv;

// -1 marks a part that is not given.
typedef struct ZKS_Date {
  int32_t year, month, day, hour, minute, second;
} ZKS_Date;

#pragma pack(pop)

static_assert(sizeof(ZKS_WordParseEnv) == 68 && offsetof(ZKS_WordParseEnv, keepCase) == 28 &&
                  offsetof(ZKS_WordParseEnv, charset) == 56 && offsetof(ZKS_WordParseEnv, referenceTime) == 60,
              "layout");
static_assert(sizeof(ZKS_DatabaseDict) == 316 && offsetof(ZKS_DatabaseDict, charset) == 12 &&
                  offsetof(ZKS_DatabaseDict, wordParse) == 36 && offsetof(ZKS_DatabaseDict, changeLog) == 112 &&
                  offsetof(ZKS_DatabaseDict, invertMode) == 120 && offsetof(ZKS_DatabaseDict, dataPath) == 188,
              "layout");
static_assert(sizeof(ZKS_ColumnDict) == 292 && offsetof(ZKS_ColumnDict, valueCheck) == 44 &&
                  offsetof(ZKS_ColumnDict, formatCode) == 64 && offsetof(ZKS_ColumnDict, indexPath) == 162,
              "layout");
static_assert(sizeof(ZKS_FormatDict) == 56 && offsetof(ZKS_FormatDict, suffixes) == 24, "layout");
static_assert(sizeof(ZKS_FormatSuit) == 224 && offsetof(ZKS_FormatDict, formatName) == 8, "layout");
static_assert(sizeof(ZKS_ConfigInfo) == 272 && offsetof(ZKS_ConfigInfo, fileShareCount) == 8 &&
                  offsetof(ZKS_ConfigInfo, dictionaryPath) == 12,
              "layout");
static_assert(sizeof(ZKS_ViewDict) == 2064 && offsetof(ZKS_ViewDict, viewColumnCount) == 8 &&
                  offsetof(ZKS_ViewDict, viewDatabases) == 16,
              "layout");
static_assert(sizeof(ZKS_ViewColumnDict) == 4152 && offsetof(ZKS_ViewColumnDict, viewValue) == 20 &&
                  offsetof(ZKS_ViewColumnDict, baseColumns) == 2072 &&
                  offsetof(ZKS_ViewColumnDict, viewColumnName) == 4120,
              "layout");
static_assert(sizeof(ZKS_UserDict) == 56 && offsetof(ZKS_UserDict, userName) == 24 && sizeof(ZKS_GroupDict) == 36,
              "layout");
static_assert(sizeof(ZKS_ValueCheckEnv) == 12 && sizeof(ZKS_Date) == 24, "layout");

// The host's own; the engine only passes it on.
typedef struct ZKS_ColumnCache ZKS_ColumnCache;

// --- Asking the host ---
//
// Each lookup goes by identifier or, when that is 0, by name; a name may not hold '*' or '?'. With `iterate` it gives
// the column after the one named: the first when none is, and identifier 0 after the last.

// The second name of a format is a file suffix.
ZKF_NODISCARD ZKF_API int ZKF_GetFormatDict(uint16_t formatId, const char* name, const char* suffix,
                                            ZKS_FormatDict* format);
ZKF_NODISCARD ZKF_API int ZKF_GetGroupDict(uint32_t groupId, const char* name, ZKS_GroupDict* group);
// The name "$USER" asks for the user of the current request.
ZKF_NODISCARD ZKF_API int ZKF_GetUserDict(uint32_t userId, const char* name, ZKS_UserDict* user);
ZKF_NODISCARD ZKF_API int ZKF_GetDatabaseDict(uint32_t dbId, const char* name, const char* owner,
                                              ZKS_DatabaseDict* database);
ZKF_NODISCARD ZKF_API int ZKF_GetViewDict(uint32_t viewId, const char* name, const char* owner, ZKS_ViewDict* view);
ZKF_NODISCARD ZKF_API int ZKF_GetColumnDict(uint32_t dbId, uint32_t columnId, const char* name, int iterate,
                                            ZKS_ColumnDict* column, ZKS_ColumnCache* cache);
ZKF_NODISCARD ZKF_API int ZKF_GetViewColumnDict(uint32_t viewId, uint32_t viewColumnId, const char* name, int iterate,
                                                ZKS_ViewColumnDict* column, ZKS_ColumnCache* cache);
// A column with its print format.
ZKF_NODISCARD ZKF_API int ZKF_GetColumnFormat(uint32_t dbId, uint32_t columnId, const char* name,
                                              ZKS_ColumnDict* column, ZKS_ColumnCache* cache);
// The column of one database that a view column stands for; when there is none, a record with only the type name and a
// viewValue of 1. `*viewColumnId` gets the view column that was found.
ZKF_NODISCARD ZKF_API int ZKF_GetOnticColumnDict(uint32_t viewId, uint32_t* viewColumnId, const char* name, int iterate,
                                                 uint32_t dbId, ZKS_ColumnDict* column, ZKS_ColumnCache* cache);

// Iterations that end even when the host's answers do not. `*counter` begins at -1. It is loaded from the database's
// or view's record, so a walk with one fails inside the hook that gives that record; walk there without one.
ZKF_NODISCARD ZKF_API int ZKF_GetColumnNext(uint32_t dbId, uint32_t columnId, const char* name, int32_t* counter,
                                            ZKS_ColumnDict* column, ZKS_ColumnCache* cache);
ZKF_NODISCARD ZKF_API int ZKF_GetViewColumnNext(uint32_t viewId, uint32_t viewColumnId, const char* name,
                                                int32_t* counter, ZKS_ViewColumnDict* column, ZKS_ColumnCache* cache);
ZKF_NODISCARD ZKF_API int ZKF_GetOnticColumnNext(uint32_t viewId, uint32_t* viewColumnId, const char* name,
                                                 int32_t* counter, uint32_t dbId, ZKS_ColumnDict* column,
                                                 ZKS_ColumnCache* cache);

// The formats "TEXT", "HTML", "XML" and "BIT", which the engine remembers. Those it has are copied even on failure.
ZKF_NODISCARD ZKF_API int ZKF_GetFormatSuit(ZKS_FormatSuit* suit);
// The configuration; and for a `lexiconType` other than 0, the system dictionary of that type in `charset` (all ones
// for any). Either record may be null.
ZKF_NODISCARD ZKF_API int ZKF_GetConfigInfo(int lexiconType, uint32_t charset, ZKS_DatabaseDict* lexicon,
                                            ZKS_ConfigInfo* config);
ZKF_NODISCARD ZKF_API int ZKF_GetConfigMemsize(uint32_t* megabytes);

// The next five succeed without a hook.

// A CHAR column's filters, one regular expression a line, in a block from Z_MemAlloc; null for none.
ZKF_NODISCARD ZKF_API int ZKF_GetColumnAttrib(uint32_t dbId, uint32_t columnId, char** text, ZKS_ColumnCache* cache);
// Whether the host accepts `*value`. Where that is null the host may supply one, in a block from Z_MemAlloc.
ZKF_NODISCARD ZKF_API int ZKF_CheckColumnValue(uint32_t dbId, uint32_t columnId, char** value, ZKS_ValueCheckEnv* env,
                                               ZKS_ColumnCache* cache);
// These two are the host's own business; the engine never calls them.
ZKF_NODISCARD ZKF_API int32_t ZKF_ResetColumnCache(ZKS_ColumnCache* cache, uint32_t dbId, uint32_t columnId,
                                                   const char* name, int option);
ZKF_NODISCARD ZKF_API int ZKF_CheckAccessToken(uint32_t first, uint32_t second, uint32_t third, uint32_t fourth,
                                               uint32_t fifth);
// Not 0 when the current work is to stop.
enum { kInterruptFileWork = 0, kInterruptRecordWork = 1 };
ZKF_NODISCARD ZKF_API int ZKF_CheckInterrupt(int level, int* first, int* second);

// --- Hooks ---
//
// Each has the signature of the call that it answers, and sets the last error when it fails. Install them before
// anything else is called; afterwards any thread may call them. Null leaves a hook as it is. The setters return 1.

// Returns more than 0 when it has parsed the date, 0 to leave that to the engine, less than 0 to refuse it.
typedef int (*ZKF_ParseDateHook)(const char*, int, uint32_t, int, ZKS_Date*);
typedef int (*ZKF_FormatDictHook)(uint16_t, const char*, const char*, ZKS_FormatDict*);
typedef int (*ZKF_GroupDictHook)(uint32_t, const char*, ZKS_GroupDict*);
typedef int (*ZKF_UserDictHook)(uint32_t, const char*, ZKS_UserDict*);
typedef int (*ZKF_DatabaseDictHook)(uint32_t, const char*, const char*, ZKS_DatabaseDict*);
typedef int (*ZKF_ColumnDictHook)(uint32_t, uint32_t, const char*, int, ZKS_ColumnDict*, ZKS_ColumnCache*);
typedef int (*ZKF_ColumnAttribHook)(uint32_t, uint32_t, char**, ZKS_ColumnCache*);
typedef int (*ZKF_ColumnValueHook)(uint32_t, uint32_t, char**, ZKS_ValueCheckEnv*, ZKS_ColumnCache*);
typedef int (*ZKF_ViewDictHook)(uint32_t, const char*, const char*, ZKS_ViewDict*);
typedef int (*ZKF_ViewColumnDictHook)(uint32_t, uint32_t, const char*, int, ZKS_ViewColumnDict*, ZKS_ColumnCache*);
typedef int32_t (*ZKF_ColumnCacheHook)(ZKS_ColumnCache*, uint32_t, uint32_t, const char*, int);
typedef int (*ZKF_AccessTokenHook)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
typedef int (*ZKF_ConfigInfoHook)(int, uint32_t, ZKS_DatabaseDict*, ZKS_ConfigInfo*);
typedef int (*ZKF_InterruptHook)(int, int*, int*);

ZKF_API int ZKF_SetParseDateHook(ZKF_ParseDateHook hook);
// Also makes the engine forget the format suit, and asks the new hook for it.
ZKF_API int ZKF_SetFormatDictHook(ZKF_FormatDictHook hook);
ZKF_API int ZKF_SetGroupDictHook(ZKF_GroupDictHook hook);
ZKF_API int ZKF_SetUserDictHook(ZKF_UserDictHook hook);
ZKF_API int ZKF_SetDatabaseDictHook(ZKF_DatabaseDictHook hook);
ZKF_API int ZKF_SetColumnDictHook(ZKF_ColumnDictHook hook);
ZKF_API int ZKF_SetColumnAttribHook(ZKF_ColumnAttribHook hook);
ZKF_API int ZKF_SetColumnValueHook(ZKF_ColumnValueHook hook);
ZKF_API int ZKF_SetViewDictHook(ZKF_ViewDictHook hook);
ZKF_API int ZKF_SetViewColumnDictHook(ZKF_ViewColumnDictHook hook);
ZKF_API int ZKF_SetColumnCacheHook(ZKF_ColumnCacheHook hook);
ZKF_API int ZKF_SetAccessTokenHook(ZKF_AccessTokenHook hook);
ZKF_API int ZKF_SetConfigInfoHook(ZKF_ConfigInfoHook hook);
ZKF_API int ZKF_SetInterruptHook(ZKF_InterruptHook hook);

// --- Dates ---

// A packed date: the year's high and low byte, month, day, hour, minute, second; 0xFF where a part is not given. So
// dates compare as bytes.
enum { kPackedDateSize = 7, kDateTextSize = 80 };

// Parts out of range become -1, in `date` too. These three do nothing when a pointer is null.
ZKF_API void ZKF_ComposeDate(ZKS_Date* date, uint8_t* packed);
ZKF_API void ZKF_DecomposeDate(const uint8_t* packed, ZKS_Date* date);
// `format` is 1 to 35; any other, and any incomplete date, gives the form 2008.05.04 10:02:03.
ZKF_API void ZKF_PrintDate(char* out, const ZKS_Date* date, uint32_t charset, uint16_t format);
// `century` completes a year below 100: up to 100 it is the century, above that a base year, and a negative one picks
// the latest such year that is not in the future. `strict` checks the day against its month. Without a `date` the call
// only tells whether the text is one.
ZKF_NODISCARD ZKF_API int ZKF_ParseDate(const char* text, int century, uint32_t charset, int strict, ZKS_Date* date);

// --- Numbers ---

enum {
  kNumberFloat = 0,
  kNumberDouble = 1,
  kNumberInt32 = 2,
  kNumberLarge = 3,
  kNumberBCD32 = 4,
  kNumberInvalid = 255
};
// Room for any number under any format.
enum { kPrintedNumberSize = 288 };

// A number in its stored form, which is also its key's.
typedef union ZKU_Number {
  float asFloat;
  double asDouble;
  uint32_t asInt32;  // the value + 0x7FFFFFFF
  uint64_t asLarge;  // the value + 0x7FFFFFFFFFFFFFFF
  // Up to 32 digits. Byte 0 has its top bit set unless the number is negative, and the first two digits as a binary
  // number; the other digits are packed two to a byte.
  uint8_t asBCD32[16];
} ZKU_Number;

// Reads ASCII or full-width digits or Chinese numerals. A float or double is rounded to `decimals`, but with 0 decimals
// its fraction is cut off. A number too large for its kind fails.
ZKF_NODISCARD ZKF_API int ZKF_InputNumber(const char* text, ZKU_Number* number, int decimals, uint8_t kind,
                                          uint32_t charset);
// The format's low byte is a field width, its high byte a mode: 1 drops zeros at the end of the fraction, 2 aligns
// right, 3 does both, 4 aligns the point; 5 to 9 are modes 0 to 4 in full-width characters. Without `out` or
// `number` it does nothing.
ZKF_API void ZKF_PrintNumber(char* out, const ZKU_Number* number, int decimals, uint8_t kind, uint32_t charset,
                             uint16_t format);
// -1, 0 or 1 as the value lies below, within or above the bounds, or as it compares to the only one given; -2 when a
// text is no number. `numberCode` is a column's widthCode.
ZKF_NODISCARD ZKF_API int32_t ZKF_ValidateNumber(const char* value, const char* minimum, const char* maximum,
                                                 uint8_t numberCode, uint32_t charset);

// --- Keys ---
//
// A stored key is a value, a tail byte, and as many more bytes as the tail's low six bits say. Only the sign of a
// comparison counts. The dummy key, a value of all ones, sorts last in both orders; `size` (may be null) gets its
// stored size.

ZKF_NODISCARD ZKF_API int FloatKeyCompare(const void* left, const void* right);
ZKF_NODISCARD ZKF_API int FloatKeyCompareDescent(const void* left, const void* right);
ZKF_NODISCARD ZKF_API const void* FloatKeyDume(int* size);
ZKF_NODISCARD ZKF_API int DoubleKeyCompare(const void* left, const void* right);
ZKF_NODISCARD ZKF_API int DoubleKeyCompareDescent(const void* left, const void* right);
ZKF_NODISCARD ZKF_API const void* DoubleKeyDume(int* size);
ZKF_NODISCARD ZKF_API int Int32KeyCompare(const void* left, const void* right);
ZKF_NODISCARD ZKF_API int Int32KeyCompareDescent(const void* left, const void* right);
ZKF_NODISCARD ZKF_API const void* Int32KeyDume(int* size);
ZKF_NODISCARD ZKF_API int LargeKeyCompare(const void* left, const void* right);
ZKF_NODISCARD ZKF_API int LargeKeyCompareDescent(const void* left, const void* right);
ZKF_NODISCARD ZKF_API const void* LargeKeyDume(int* size);
ZKF_NODISCARD ZKF_API int BCD32KeyCompare(const void* left, const void* right);
ZKF_NODISCARD ZKF_API int BCD32KeyCompareDescent(const void* left, const void* right);
ZKF_NODISCARD ZKF_API const void* BCD32KeyDume(int* size);
ZKF_NODISCARD ZKF_API int DateKeyCompare(const void* left, const void* right);
ZKF_NODISCARD ZKF_API int DateKeyCompareDescent(const void* left, const void* right);
ZKF_NODISCARD ZKF_API const void* DateKeyDume(int* size);
ZKF_NODISCARD ZKF_API int StringKeyCompare(const void* left, const void* right);
ZKF_NODISCARD ZKF_API int StringKeyCompareDescent(const void* left, const void* right);
ZKF_NODISCARD ZKF_API const void* StringKeyDume(int* size);

// --- Regular expressions ---
//
// Perl-compatible, in the manner of POSIX: the calls return 0 for success, and else a code for ZKF_RegexError; one
// without its record, pattern or text, that of a bad argument. Several threads may match with one pattern.

enum {
  kRegexIgnoreCase = 0x01,
  kRegexMultiLine = 0x02,
  kRegexDotAll = 0x10,
  kRegexNoCapture = 0x20,
  kRegexUTF8 = 0x40
};
enum { kRegexNotAtStart = 0x04, kRegexNotAtEnd = 0x08 };
enum { kRegexOutOfMemory = 14, kRegexNoMatch = 17 };
// By how much ZKF_RegexUTF8Rule lengthens one escape at most.
enum { kRegexRuleGrowth = 69 };

typedef struct ZKS_Regex {
  void* compiled;
  size_t groupCount;
  size_t errorOffset;  // all ones for none
} ZKS_Regex;

// Both -1 for a group that took no part.
typedef struct ZKS_RegexMatch {
  int32_t start, end;
} ZKS_RegexMatch;

ZKF_NODISCARD ZKF_API int ZKF_RegexCompile(ZKS_Regex* regex, const char* pattern, int flags);
ZKF_NODISCARD ZKF_API int ZKF_RegexExecute(const ZKS_Regex* regex, const char* text, size_t matchCount,
                                           ZKS_RegexMatch* matches, int flags);
// Returns the room that the whole message needs.
ZKF_API size_t ZKF_RegexError(int code, const ZKS_Regex* regex, char* buffer, size_t size);
ZKF_API void ZKF_RegexDelete(ZKS_Regex* regex);
// Whether the pattern must be matched as UTF-8: it holds a multibyte character, or one of the escapes below.
ZKF_NODISCARD ZKF_API int ZKF_RegexExtended(const char* pattern, uint32_t charset);
// Rewrites the engine's own escapes in place: \u{hex} is that character and, for use within brackets, \CH is the Han
// ideographs and \U any character.
ZKF_API void ZKF_RegexUTF8Rule(char* pattern);

ZKF_END_DECLS
