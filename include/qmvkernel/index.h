// Searching a column's index: keys by text, pattern and range, and each key's records and positions.
//
// A descriptor and the objects made from it serve one thread at a time. While it is open, other threads cannot save or
// replace the database's files, so it sees one state of the index. Failures set the calling thread's last error.
//
//   ZKS_INDEXDesc* index = ZKF_OpenDBIndex(database, column, NULL, NULL, 0);
//   const char* key = ZKF_FindDBIndexFirst(index, term, kFindExact, &info);  // null: failure; "": no such key
//   IDXOBJECT* records = ZKF_MakeDBIndexObject(index, NULL, kObjectRecords, 0, &info);
//   while ((count = ZKF_GetDBIndexRecords(records, ids, capacity)) > 0) ...
//   ZKF_FreeDBIndexObject(records);
//   ZKF_CloseDBIndex(index);
//
// Deleted records stay in an index until it is optimised; ZKF_ValidateDBDataIDs drops them from a result.
#pragma once

#include <qmvkernel/export.h>

ZKF_BEGIN_DECLS

// The modes of ZKF_FindDBIndexFirst. A mode m above 1 gives the (m - 1)-th key after the first key that matches or is
// not below the text, a negative one the (-m - 1)-th key before it; ZKF_FindDBIndexNext then runs on to the last key.
enum {
  kFindPattern = 0,  // '%' is any run and '?' one character, unless a backslash precedes; a date may leave parts open.
  kFindExact = 1,
};

// What an object is made for.
enum {
  kObjectBlocks = 0,          // ZKF_SeekDBIndexInvert, reading blocks as it comes to them.
  kObjectSeekableBlocks = 1,  // The same, but the blocks are listed first, for a caller that skips many.
  kObjectRecords = 2,         // ZKF_GetDBIndexRecords.
};

enum { kIndexKeyBufferSize = 384 };

// Made by ZKF_OpenDBIndex. The host may read it, and sets nothing but the three options.
typedef struct ZKS_INDEXDesc {
  void* handle;
  uint32_t isNull;  // The descriptor of column 0, which finds nothing.
  uint32_t columnID;
  char* key;  // Points at `keyBuffer`.
  // Of the last find. All ones: it began at the first key. 0: no key can follow; 1: all keys to the end follow; 2: a
  // pattern; 3: outside a range; 4: up to a bound; 5: a range with a bound that begins with a wildcard.
  uint32_t findKind;
  int32_t numberFormat;  // As ZKF_PrintNumber and ZKF_InputNumber take it.
  uint32_t liveRecords;
  uint32_t highestRecordID;   // Records up to this one are indexed.
  const float* plainWeights;  // What each of the 256 weight bytes stands for; null when there are none.
  const float* scaledWeights;
  uint32_t hasRootWeights;  // Record weights are on the square-root scale.
  uint32_t hasLevels;       // The frame's structure is ENTIRE/LEVEL.
  uint8_t frameStructure;   // 0 none, 1 BITS, 2 BRIEF, 3 ENTIRE.
  // The units of a position: 1 POS, 3 SEN POS, 5 SEG POS, 7 SEG SEN POS (16 bits each), 11 POS4 (32 bits); one more
  // when a 32-bit element attribute follows them. 0 without positions.
  uint8_t frameCode;
  uint32_t isDocumentIndex;
  uint8_t lastTextWasBlank;  // Kept while `blankFindsNothing` is set.
  // The options, all 0 at first.
  uint8_t blankFindsNothing;    // Otherwise a blank text lists all keys.
  uint8_t badTextFindsNothing;  // Otherwise a text that is no date or number fails.
  uint8_t convertOnly;          // Dates and numbers are left in `keyBuffer` in their stored form; nothing is found.
  char keyBuffer[kIndexKeyBufferSize];
} ZKS_INDEXDesc;

// About the key that was found; all zeros when none was.
typedef struct ZKS_INDEXInfo {
  uint64_t keyIdentity;  // Differs from key to key while the index is unchanged.
  uint64_t positionCount;
  uint32_t recordCount;
  uint32_t highestRecordID;
  uint32_t valid;
  uint8_t characterCount;  // Of a term of ideographs; 1 for every other key.
} ZKS_INDEXInfo;

// How a restriction to a unit, element or feature shows in the element attributes of positions.
typedef struct ZKS_INDEXLimit {
  uint16_t elementRank;
  uint16_t featureRank;
  uint32_t rankMask;  // BRIEF: the bits of an attribute that hold the element's rank.
  uint32_t code;
  uint32_t rankedCode;  // BRIEF: the code together with the rank.
  uint32_t isNumeric;
  uint32_t presenceOnly;
} ZKS_INDEXLimit;

#pragma pack(push, 4)

// A range of keys. A null or blank bound leaves that end open.
typedef struct ZKS_INDEXFindEx {
  const char* lower;
  uint32_t includeLower;  // The bound itself is returned, also when the keys outside are wanted.
  const char* upper;
  uint32_t includeUpper;
  uint32_t inside;  // 1: the keys between the bounds; 0: those outside them.
} ZKS_INDEXFindEx;

// One block of a key's records, by descending identifier. Each group word g covers the next (g & 255) + 1 entries, and
// the identifier of such an entry e is (g & ~255) | (e & 255). All of it lasts until the object's next block.
typedef struct ZKS_INDEXInvert {
  uint32_t groupCount;
  const uint32_t* groups;
  const uint32_t* entries;  // Point it at one entry for ZKF_GetDBIndexAttribs.
  uint32_t entryCount;
  uint32_t attributeLength;  // In bytes.
  const void* attributes;    // That entry's positions, laid out as the descriptor's `frameCode` says.
  uint32_t hasPositions;
  uint32_t complete;       // 0 while the block's positions, weights and second attributes are still unread.
  const uint8_t* weights;  // One for each entry, or null.
  const uint8_t* secondAttributes;
} ZKS_INDEXInvert;

#pragma pack(pop)

static_assert(sizeof(ZKS_INDEXInfo) == 32, "");
static_assert(sizeof(ZKS_INDEXLimit) == 24, "");
static_assert(sizeof(ZKS_INDEXFindEx) == 28 && offsetof(ZKS_INDEXFindEx, upper) == 12, "");
static_assert(sizeof(ZKS_INDEXInvert) == 60 && offsetof(ZKS_INDEXInvert, groups) == 4, "");

// A reader of one key's postings. It stays valid while its descriptor moves on to other keys, but not beyond its close.
// The host may bring the memory for one: ZKF_SizeDBIndexObject bytes, aligned for a pointer.
typedef struct IDXOBJECT IDXOBJECT;

// Without a `path` the column's definition gives the folder and the number format; a negative format also asks for
// the column's. Without `keepCase` the database's definition tells whether search texts keep their case.
ZKF_NODISCARD ZKF_API ZKS_INDEXDesc* ZKF_OpenDBIndex(uint32_t database, uint32_t column, const char* path,
                                                     const int32_t* keepCase, int32_t numberFormat);
// Brings the index's files into the system's file cache.
ZKF_API void ZKF_PreviewDBIndex(ZKS_INDEXDesc* desc);
// Frees the descriptor. It has no result because it cannot fail: a descriptor only reads, so nothing is left to save.
// Null is harmless, and so is a descriptor closed already, unless one opened since has been given its address; any
// other call with a closed one is not.
ZKF_API void ZKF_CloseDBIndex(ZKS_INDEXDesc* desc);

// The finders return the key as text, which lasts until the next of them; "" when there is none, null on failure.
// `info` may be null. A search text is never stemmed or segmented. One of only blanks and wildcards lists all keys,
// and "$USER" in a CHAR index stands for the current user's name.
ZKF_NODISCARD ZKF_API const char* ZKF_FindDBIndexFirst(ZKS_INDEXDesc* desc, const char* text, int32_t mode,
                                                       ZKS_INDEXInfo* info);
ZKF_NODISCARD ZKF_API const char* ZKF_FindDBIndexFirstEx(ZKS_INDEXDesc* desc, const ZKS_INDEXFindEx* range,
                                                         ZKS_INDEXInfo* info);
ZKF_NODISCARD ZKF_API const char* ZKF_FindDBIndexNext(ZKS_INDEXDesc* desc, ZKS_INDEXInfo* info);
ZKF_NODISCARD ZKF_API const char* ZKF_FindDBIndexCurrent(ZKS_INDEXDesc* desc, ZKS_INDEXInfo* info);

// Looks up a unit or element of the index's frame, optionally one of its features, and encodes a value for it. 1 when
// `limit` is filled, 0 when no position can satisfy it or the frame has no structure, -1 on failure.
ZKF_NODISCARD ZKF_API int ZKF_FindDBIndexLimit(ZKS_INDEXDesc* desc, const char* unit, const char* feature,
                                               const char* value, ZKS_INDEXLimit* limit);

// These fill `object`, whatever it held, or allocate one when that is null; null on failure.

// For the current key. With `positionsOnDemand`, positions are read only for blocks whose attributes are asked for.
ZKF_NODISCARD ZKF_API IDXOBJECT* ZKF_MakeDBIndexObject(ZKS_INDEXDesc* desc, IDXOBJECT* object, int32_t mode,
                                                       uint32_t positionsOnDemand, ZKS_INDEXInfo* info);
// For the records that carry an element or feature, as kObjectBlocks; the object is empty when there are none.
ZKF_NODISCARD ZKF_API IDXOBJECT* ZKF_ObjectDBIndexLimit(ZKS_INDEXDesc* desc, IDXOBJECT* object, uint16_t elementRank,
                                                        uint16_t featureRank, ZKS_INDEXInfo* info);

// The next identifiers, ascending and each once. Returns their number, 0 at the end, -1 on failure.
ZKF_NODISCARD ZKF_API int32_t ZKF_GetDBIndexRecords(IDXOBJECT* object, uint32_t* ids, int32_t capacity);
// The next block or, with a `wantedID`, the next that can hold it or a lower one. Returns the number of entries, 0 at
// the end, -1 on failure.
ZKF_NODISCARD ZKF_API int32_t ZKF_SeekDBIndexInvert(IDXOBJECT* object, uint32_t wantedID, ZKS_INDEXInvert* invert);
// Fills in the attributes of the entry that `invert->entries` points at; they last until the next call. Returns the
// number of positions, or just 1 with `skipCount`; 0 when the index has none, -1 on failure.
ZKF_NODISCARD ZKF_API int32_t ZKF_GetDBIndexAttribs(IDXOBJECT* object, ZKS_INDEXInvert* invert, int32_t skipCount);

// Frees an object that the engine allocated, and clears one that is the host's. An object freed already is left as it
// is until the engine hands it out again: the engine reuses the objects it made, for the next that it makes.
ZKF_API void ZKF_FreeDBIndexObject(IDXOBJECT* object);
ZKF_NODISCARD ZKF_API uint32_t ZKF_SizeDBIndexObject(void);

ZKF_END_DECLS
