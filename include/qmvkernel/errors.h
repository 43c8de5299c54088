// The error codes that the engine sets, as Z_GetLastError and a report's errorCode give them, and what each says. The
// prompt (Z_GetLastErrorPrompt) names what the error is about: a name, a path, a line, or the mark of a check.
//
// The calls that set a code are named by family: "lookups" are the ZKF_Get... calls of foundation.h, which the engine
// makes itself wherever it needs a definition, so that any call may pass their codes on; "reads" are those of
// storage.h; "searches" those of index.h; "raw reads" those of raw_records.h; "filters" those of documents.h;
// "lexicons" and "parses" the lexicon and lexical calls of lexical.h; "loads" ZKF_LoadDBRecords; "edits" those of
// editing.h; "upkeep" those of maintenance.h. "Writes" are loads, edits and upkeep together.
//
// The support library's codes are in <zunkit/error.h>, which this header includes. These of them reach the host through
// the engine's calls:
//   kErrNoSuchFile        17007  a file that is not there: the path. Reads, searches, writes; a document reference;
//                                ZKF_CreateDB in a data folder that is not there, with the path of its first file.
//   kErrNoFreeFileName    17023  no free name for a document's side file in its folder, or for a report's file in the
//                                temporary folder. Loads, edits.
//   kErrFileTooLarge      17027  a file or value too large for its 32-bit length: the name. Raw writes, edits, upkeep.
//   kErrNoFreeSpace       17028  the device has no room for what a batch, copy or move needs. Writes.
//   kErrMaintCheck        17400  a request that lacks something; the prompt is the mark, below. Writes, lexicons.
//   kErrFileCall          17404  a file call that failed without a code of its own: the path. Any call; it ends a load.
//   kErrFileOverflow      17407  a file would outgrow its offsets. Writes.
//   kErrPathTooLong       17419  a folder of 128 bytes or more. ZKF_AlterDB, edits with a document folder. A temporary
//                                folder of 79 bytes or more, where a report's file is to be written. Loads, edits.
//   kErrNoSuchDirectory   17420  a folder that is not there: the path. ZKF_CreateDB (a column's index folder),
//                                ZKF_AlterDB, upkeep, edits.
//   kErrThreadNotStarted  17423  the index cache's thread could not start. ZKF_SetDBMaintOption.
//   kErrOutOfMemory       17455  memory ran out. Any call.
//   kErrNoRoomForText     17489  a converted text does not fit its buffer. Filters, ZKF_ConvertColumn, loads.
//   kErrUntranslatable    17490  a text that has no form in the target character set. Filters, loads.
//   kErrAccessCheck       17496  a call whose arguments do not fit; the prompt is the mark, below. Searches, reads,
//                                raw reads, filters, lexicons, parses, lookups, ZKF_InputNumber.
//   kErrUnexpectedEnd     17903  a file that ends inside what must be read whole. Reads, searches, writes.
//
// The marks of kErrMaintCheck (17400), by range:
//   3000-3015  the request of an upkeep call lacks its record or database: 3000 ZKF_CreateDB, 3001 ZKF_RemoveDB,
//              3002 ZKF_AlterDB, 3003 ZKF_OptimizeDB, 3004 ZKF_CreateDBIndices, 3005 ZKF_RemoveDBIndices,
//              3006 ZKF_ValidateDBIndices, 3007 ZKF_GetDBIndicesStatus, 3008 ZKF_DifferDBIndexFrame,
//              3009 ZKF_AlterDBIndexFrame, 3010 ZKF_CheckDBIndexAttrs, 3011 ZKF_EnumerateDBFiles,
//              3012 ZKF_ReformDBFileName, 3013 ZKF_GetDBMaintDate, 3014 ZKF_MoveDBFiles, 3015 ZKF_RecoverDBRecords
//   3100-3109  the request of a record call: 3100 ZKF_CountDBRecords; 3101 ZKF_LoadDBRecords without a record, a
//              database or a data path; 3102 a list of files for a lexicon;
//              3103 ZKF_InsertDBRecord, 3104 ZKF_UpdateDBRecords, 3105 ZKF_ModifyDBRecords, 3106 a copy into a
//              lexicon, 3107 ZKF_CopytoDBRecords, 3108 ZKF_DeleteDBRecords, 3109 ZKF_RemoveDBRecords
//   3200-3201  ZKF_AlterDB: a column changed twice in one request (3200), or added under an identifier in use (3201)
//   3300-3301  the compact column image of a database without a column table (3300), or with an empty one (3301)
//   4000       ZKF_AppendLexicon without a source
//
// The marks of kErrAccessCheck (17496), by range:
//   2010       an HTML base reference without a target (filters)
//   2020-2026  a search step that does not fit the index: 2020 a key lookup in a feature dictionary, 2021 postings
//              without a current key, 2022 an unknown object kind, 2023 records asked of an object of another
//              kind, 2025 an entry outside its block, 2026 positions of a block handed out before a change of its
//              index on the object's own thread that it had yet to read
//   2030-2031  an index handle asked for what its kind has not: a feature dictionary (2030), a postings file (2031)
//   2040-2051  an index call without its descriptor or database: 2040 ZKF_OpenDBIndex, 2041 ZKF_FindDBIndexFirst,
//              2042 ZKF_FindDBIndexFirstEx, 2043 ZKF_FindDBIndexNext, 2044 ZKF_FindDBIndexCurrent,
//              2045 ZKF_FindDBIndexLimit, 2046 ZKF_ObjectDBIndexLimit, 2047 ZKF_MakeDBIndexObject,
//              2049 ZKF_GetDBIndexRecords, 2050 ZKF_SeekDBIndexInvert, 2051 ZKF_GetDBIndexAttribs
//   2052-2053  a read without its descriptor: 2052 ZKF_NewDBDataRecord, 2053 ZKF_GetDBDataRecord
//   2060       a postings cursor in an unknown mode
//   2070       an XML parser instruction without a target (filters)
//   2080-2081  a walk with a counter over the columns of a database inside its database hook (2080), or of a view
//              inside its view hook (2081), which would load the counter by asking that hook again (lookups)
//   2090       a number parsed without a place for it (ZKF_InputNumber)
//   2100-2118  a raw call without its descriptor, record, value or file: 2100 ZKF_ReopenRawDesc (which closes the
//              descriptor, as a failed reopen does), 2101 ZKF_GetRawNextDataFile, 2102 ZKF_ReadRawRecordData,
//              2103 ZKF_SkipRawRecordData, 2104 ZKF_SaveRawRecordData, 2105 ZKF_GetRawGroupCrypt,
//              2106 ZKF_AddRawColumnCtrl, 2107 ZKF_GetRawColumnCtrl, 2108 ZKF_FixRawColumnCtrl,
//              2109 ZKF_AddRawColumnsData (which frees the value), 2110 ZKF_GetRawColumnData,
//              2111 ZKF_GetRawDBColumnData, 2112 ZKF_WriteRawControlFile, 2113 ZKF_WriteTRANSRecord,
//              2114 ZKF_WriteTRANSColumn, 2115 ZKF_ReadTRANSRecord, 2116 ZKF_ReadTRANSColumn, 2117 ZKF_ReadRecordTRANS,
//              2118 ZKF_GetSourceTRANS
//   3000-3002  a segment (3000), custom (3001) or stop-word (3002) dictionary asked for with neither identifier nor
//              character set, or without an identifier before ZKF_StartupLexicon (parses, loads); with
//              kErrLexiconNotStarted, one asked for by its identifier before ZKF_StartupLexicon
//   3003-3005  a lexicon edit without its lexicon or word: 3003 an addition, 3004 a deletion, 3005 a flush
//   3010       a lexicon file to be read without its path
//   3020-3024  a lexical call without its environment, settings, text or trace: 3020 ZKF_LexicalParseInit,
//              3021 ZKF_LexicalParse, 3022 ZKF_LexicalPhrase, 3023 ZKF_LexicalWordBreak, 3024 ZKF_LexicalPointTrace
#pragma once

#include <zunkit/error.h>

enum {
  // --- The host's dictionary ---
  // The first seven say that the hook is missing, with a prompt that names it and the call that installs it; hosts
  // use them too for an object that they do not have. Lookups, and every call that asks for what they name.
  kErrNoSuchFormat = 18022,         // a format; ZKF_SetFormatDictHook, loads, edits, filters
  kErrNoSuchGroup = 18023,          // a user group, or one named by a raw record; loads, edits, raw reads
  kErrNoSuchUser = 18024,           // the user, "$USER": loads, copies, the edits that store values; a search for it
  kErrNoSuchDatabase = 18025,       // a database; every call that names one
  kErrNoSuchView = 18026,           // a view; ZKF_CopytoDBRecords from a view, the view column lookups
  kErrNoSuchColumn = 18027,         // a column or view column: its name; raw reads, loads, edits, copies, searches
  kErrNoConfiguration = 18058,      // the configuration; loads, edits, reads, parses, lexicons, upkeep
  kErrWildcardInName = 18107,       // a name asked for holds '*' or '?': the name; lookups
  kErrColumnIDTooHigh = 18113,      // the host answered a column identifier above 1023: its name; lookups
  kErrViewColumnIDTooHigh = 18114,  // likewise a view column; lookups

  // --- Values, names and versions ---
  kErrUnknownFileKind = 18000,  // a file kind or variant that has no name; ZKF_ReformDBFileName, upkeep
  kErrBadDate = 18039,          // a date that cannot be read: the text; ZKF_ParseDate, loads, edits, searches
  kErrBadNumber = 18041,        // a number that cannot be read: the text; ZKF_InputNumber, loads, edits, searches
  kErrFileVersion = 18115,      // a file of a version this engine does not read: the version and the file; any open
  kErrBadPattern = 18120,       // a column filter that does not compile: the pattern; loads, edits

  // --- Chunk files: the data, link, log and index files. Reads, searches and writes, on damaged files ---
  kErrDamagedChunk = 18006,      // a chunk, record image, record index or list that overruns its bytes
  kErrDamagedFreeChain = 18007,  // the chain of freed extents is broken; writes that reuse freed space
  kErrExtentSize = 18008,        // a chunk of 256 MiB or more, or a freed extent of no known size
  kErrFileRefused = 18053,       // the file's header says that it must not be opened
  kErrFreeSpaceOverlap = 18056,  // two freed extents overlap, or one lies past the end
  kErrChunkTooLong = 18073,      // a chunk longer than its reader allows
  kErrReadPastEnd = 18116,       // a position at or past the end of its file: the name
  kErrReadOnlyFile = 17406,      // a change to a link map that was opened to be read: the name; edits, upkeep

  // --- Records and their columns ---
  kErrValueTooLarge = 18001,     // a value of 16 MiB or more, or above its column's limit: the column; writes
  kErrEmptyValueFile = 18003,    // a value's file or block is empty: the path; loads, edits
  kErrNoSuchRecord = 18004,      // an identifier that the record index does not hold, or may not change: the mark is
                                 // the identifier; reads, edits
  kErrRecordNotFound = 18005,    // a fetch of a record that is not there, or no longer; reads
  kErrSecurityLevel = 18010,     // the reader's level may not see the record; reads with the access check
  kErrWrongGroup = 18011,        // the reader's group may not see it; likewise
  kErrWrongPassword = 18012,     // the reader's password is not the record's; likewise
  kErrColumnType = 18013,        // a type name that is none of the six: the name; ZKF_CreateDB, ZKF_AlterDB
  kErrNoColumns = 18014,         // input whose records have no column to take; raw reads, loads, modify
  kErrDatabaseNotEmpty = 18015,  // a change that needs a database without records; ZKF_AlterDB
  kErrIDLimit = 18029,           // no record identifier is left; loads, inserts, copies
  kErrNoRecordPosition = 18054,  // a live record without a place in the data; reads, ZKF_OptimizeDB
  kErrRecordIDMismatch = 18055,  // records met out of order while their changes or terms are gathered; writes
  kErrPairedSetShort = 18079,    // a paired set of identifiers ends before its set; ZKF_UpdateDBRecords
  kErrIndexNotEmpty = 18080,     // an index change of a column whose index holds keys; ZKF_AlterDB
  kErrNumberCode = 18081,        // a NUMBER code that is none of the known ones: the code; ZKF_CreateDB, ZKF_AlterDB
  kErrDamagedFilter = 18084,     // the file of removed records is damaged: the name; reads, writes
  kErrIDNotReserved = 18085,     // an identifier to be filled that was not reserved; ZKF_InsertDBRecord
  kErrSerialOverflow = 18105,    // the record serial ran out of its digits; loads, which it ends
  kErrColumnTable = 18117,       // a stored column table or index frame that cannot be right: the file; any open

  // --- Indexes. Searches and writes ---
  kErrNoPostingsFile = 18018,       // a limit by a unit of an index without postings, or a text index without its
                                    // postings file: the unit or column; ZKF_FindDBIndexLimit, ZKF_ObjectDBIndexLimit
  kErrUnknownUnit = 18019,          // a unit or feature that the index frame does not have: the name; likewise
  kErrBadLimitValue = 18020,        // a limit value that its unit does not take: the text; likewise
  kErrNoIndexFile = 18047,          // the index's key file is not there: the path
  kErrShortPostings = 18060,        // a list that ends inside a posting; ZKF_ValidateDBIndices
  kErrPostingsOrder = 18061,        // a list out of order: the file; ZKF_ValidateDBIndices, searches, rebuilds
  kErrKeyOrder = 18062,             // keys out of order: the file
  kErrPositionCount = 18063,        // a list with fewer positions than its key counts: the file; ZKF_ValidateDBIndices
  kErrRecordCount = 18064,          // a list with fewer records than its key counts: the file; likewise, writes
  kErrFeatureNotNumber = 18091,     // a feature value that should be a number: the text
  kErrSymbolHasPostings = 18100,    // a symbol of the feature dictionary that is also a key: the text
  kErrLimitWithoutFeature = 18101,  // a limit by a feature without its value; ZKF_FindDBIndexLimit
  kErrDamagedPage = 18106,          // a key tree page whose entries overrun it: the file
  kErrUnknownIndexKind = 18109,     // an index file of no known kind
  kErrPositionOffsets = 18110,      // positions whose attribute offsets go backwards: the file
  kErrDamagedKeyEntry = 18111,      // a key entry whose lengths disagree: the file
  kErrIndexInvariant = 18112,       // the engine's own check of a list or term tree failed; the mark says which
  kErrBlockRemainder = 18125,       // a postings block with bytes left over after its last posting

  // --- Index frames and feature descriptions: ZKF_CreateDB, ZKF_AlterDB, ZKF_CreateDBIndices and the frame calls ---
  kErrBadElementName = 18017,          // an element name that is not a plain word: the name
  kErrElementWithoutFeatures = 18021,  // a FEATURE element without features
  kErrReservedElementName = 18051,     // an element named as a unit is (SEG, POS, REC...): the name
  kErrBadFrameText = 18052,            // a frame text that cannot be read: the text from there on
  kErrElementNameTooLong = 18090,      // an element name or alias longer than 32 bytes: the name
  kErrBadElementEncode = 18092,        // an element of no known kind: the kind
  kErrMissingFrameName = 18093,        // an element or feature without a name
  kErrDuplicateElement = 18094,        // two elements of one name or alias: the name
  kErrBadFeatureName = 18095,          // a feature name that is not a plain word: the name
  kErrFeatureNameTooLong = 18096,      // a feature name or alias longer than 32 bytes: the name
  kErrBadFeatureValue = 18097,         // a feature value of no known kind: the value
  kErrDuplicateFeature = 18098,        // two features of one name or alias: the name
  kErrTooManyElements = 18099,         // more elements or features than an index can rank
  kErrFrameDiffers = 18103,            // a frame that the stored one cannot become: the text; ZKF_AlterDBIndexFrame
  kErrIndexTakesNoFrame = 18119,       // a frame for an index of another type than CHAR: the type

  // --- Raw input and documents: raw reads, loads, modify, filters ---
  kErrRecordTooLarge = 18002,    // a record larger than its limit or than 256 MiB
  kErrBadControlLine = 18031,    // a control file line that no option takes, or that holds a NUL: "Line: n"
  kErrListLineTooLong = 18032,   // a line of a list of data files that does not fit: the line
  kErrUnknownInputKind = 18033,  // an input kind that is none of those of raw_records.h
  kErrBadRecordHeader = 18034,   // a record head that cannot be read: the line
  kErrUnknownTag = 18035,        // a tag or ISO2709 field that no column takes: the tag
  kErrBadTagName = 18036,        // a tag name that is empty or 32 bytes long or longer: the tag
  kErrTextBeforeTag = 18037,     // text before a record's first tag: the line
  kErrBadISO2709 = 18038,        // an ISO2709 leader or directory that cannot be read: the leader
  kErrRepeatedColumn = 18042,    // a column given twice in one record: the column
  kErrNoBuiltValue = 18046,      // a column whose value the host builds got none: the column; loads, edits
  kErrNoTextColumn = 18068,      // FULLTEXT input for a database without a PHRASE or DOCUMENT column
  kErrBadXML = 18082,            // XML that is malformed or cut short; also filters
  kErrXMLTokenTooLong = 18083,   // an XML token longer than its buffer; also filters
  kErrPhraseAttributes = 18086,  // a PHRASE value given a format or storage: the column
  kErrMixedAttributes = 18087,   // values of one column with different formats or storage: the column
  kErrBadTagAttribute = 18088,   // a tag attribute that cannot be read
  kErrBadTransFile = 18118,      // a TRANSPORT file that cannot be read
  kErrNoDocumentNumber = 18121,  // a record to be modified without its document number; ZKF_ModifyDBRecords
  kErrBadEncryptText = 18123,    // a scrambled TRANSPORT column whose key does not fit: "#1"
  kErrNulInText = 18126,         // a value of tagged, ISO2709 or XML input that holds a NUL: its tag

  // --- Loading, edits and upkeep ---
  kErrColumnMismatch = 18040,         // the data file and the host disagree about a column: "ID=n"; writes
  kErrSecondDocumentValue = 18043,    // a second value for a column of one document; loads, edits
  kErrEmptyReferenceWord = 18044,     // an empty word in a document reference; loads, edits
  kErrUnknownStorageWord = 18045,     // a storage word that is none of the known ones: the word; loads, edits
  kErrRepeatedReferenceWord = 18048,  // a document reference with two kinds or two formats: the word; loads, edits
  kErrTermParse = 18049,              // the terms of a value could not be had: the text; writes, which it ends
  kErrBadItemList = 18057,            // a multi-value whose pairs are broken; loads, edits
  kErrDocumentNotCopyable = 18065,    // a document that cannot be stored as it is named; loads, edits
  kErrIncompatibleColumns = 18074,    // a copy between columns of types that do not fit: the column; copies
  kErrDuplicateKey = 18075,           // a value of a unique column that a record has already: the value; loads, edits
  kErrIndexLags = 18076,              // the index of an index-at-load column lags behind the records: the column;
                                      // loads, edits, until ZKF_CreateDBIndices
  kErrNoMirrorNumber = 18078,         // a record without a document number while the mirror map is kept; loads
  kErrFormatNeedsFile = 18089,        // a format other than TEXT given to a value in the record: the format; loads
  kErrCharsetMismatch = 18104,        // a copy between databases of different character sets; copies
  kErrInputEnded = 18108,             // the host's input callback ended the input; loads, copies
  kErrIndexDisagrees = 18122,         // an index lists a record that is gone, or the records disagree with it;
                                      // ZKF_ValidateDBIndices
  kErrTargetFileExists = 18124,       // a move onto files that are there: the path; ZKF_MoveDBFiles

  // --- Lexicons: lexicons, parses, and loads of lexicon databases ---
  kErrLexiconNotStarted = 18900,    // ZKF_StartupLexicon was not called: where a dictionary was asked for by its
                                    // identifier, the mark as for kErrAccessCheck; else no prompt
  kErrLexiconHeader = 18901,        // a lexicon file whose header is cut short or cannot be right: the file
  kErrLexiconSource = 18902,        // a lexicon source whose preamble cannot be read: the path
  kErrNotALexicon = 18903,          // a database that is not a lexicon: its name
  kErrLexiconEncrypted = 18904,     // an edit of a scrambled lexicon
  kErrBadLexiconWord = 18905,       // a word that a lexicon cannot hold: the word
  kErrLexiconType = 18906,          // a dictionary of another type than asked for
  kErrLexiconKind = 18907,          // a lexicon of no known kind
  kErrNoPairDictionary = 18908,     // the system's pair dictionary is not there; parses go on without it
  kErrNoSegmentDictionary = 18909,  // the segment dictionary that the settings name is not there: the mark is its
                                    // identifier; ZKF_CheckSegmentAge: the name it was given
  kErrLexicalParse = 18910,         // a text could not be parsed: the text; parses, writes
  kErrLexiconChanged = 18911,       // a lexicon that another handle or process replaced, moved or removed since this
                                    // handle read it, or last wrote it: the file; a flush, an append or ZKF_AlterDB's
                                    // change of its character set, which writes nothing. Make the change again.
  kErrNoCustomDictionary = 18914,   // likewise the custom dictionary
  kErrNoStopDictionary = 18915,     // likewise the stop-word dictionary
  kErrNoEntityDictionary = 18918,   // likewise the entity dictionary
  kErrSignBelowCharset = 18919,     // UTF-8 text at a tuned lexical sign below 5, where no query finds its ideographs:
                                    // "ID=column, SIGN=sign" from ZKF_CreateDB and ZKF_AlterDB for a new text index,
                                    // "SIGN=sign" from ZKF_TuneLexicalSign

  // --- Compression of stored values and lists: writes, reads, searches ---
  kErrUnknownMethod = 18059,  // a compression method of no known name: the name
  kErrEncodeBytes = 18069,    // a text could not be compressed
  kErrDecodeBytes = 18070,    // a stored text could not be decompressed
  kErrEncodeInts = 18071,     // a list could not be compressed
  kErrDecodeInts = 18072,     // a stored list could not be decompressed
};
