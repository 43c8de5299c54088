// The engine's error codes. Those of the support library are in <zunkit/error.h>; the codec layer names its own.
#pragma once

#include <zunkit/error.h>

namespace qmv {

// The host's dictionary. The first seven also say that the hook is missing.
constexpr int32_t kErrNoSuchFormat = 18022;
constexpr int32_t kErrNoSuchGroup = 18023;
constexpr int32_t kErrNoSuchUser = 18024;
constexpr int32_t kErrNoSuchDatabase = 18025;
constexpr int32_t kErrNoSuchView = 18026;
constexpr int32_t kErrNoSuchColumn = 18027;
constexpr int32_t kErrNoConfiguration = 18058;
constexpr int32_t kErrWildcardInName = 18107;
constexpr int32_t kErrColumnIDTooHigh = 18113;
constexpr int32_t kErrViewColumnIDTooHigh = 18114;

// Values, names and versions.
constexpr int32_t kErrUnknownFileKind = 18000;
constexpr int32_t kErrBadDate = 18039;
constexpr int32_t kErrBadNumber = 18041;
constexpr int32_t kErrFileVersion = 18115;
constexpr int32_t kErrBadPattern = 18120;

// Chunk files.
constexpr int32_t kErrDamagedChunk = 18006;  // A chunk, record image or inverted list that overruns its bytes.
constexpr int32_t kErrDamagedFreeChain = 18007;
constexpr int32_t kErrExtentSize = 18008;
constexpr int32_t kErrFileRefused = 18053;  // Its header says that it must not be opened.
constexpr int32_t kErrFreeSpaceOverlap = 18056;
constexpr int32_t kErrChunkTooLong = 18073;
constexpr int32_t kErrReadPastEnd = 18116;
constexpr int32_t kErrReadOnlyFile = 17406;

// Records and their columns.
constexpr int32_t kErrValueTooLarge = 18001;
constexpr int32_t kErrEmptyValueFile = 18003;
constexpr int32_t kErrNoSuchRecord = 18004;    // An identifier that the record index does not hold, or may not change.
constexpr int32_t kErrRecordNotFound = 18005;  // A fetch of a record that is not there, or no longer.
constexpr int32_t kErrSecurityLevel = 18010;
constexpr int32_t kErrWrongGroup = 18011;
constexpr int32_t kErrWrongPassword = 18012;
constexpr int32_t kErrColumnType = 18013;
constexpr int32_t kErrNoColumns = 18014;
constexpr int32_t kErrDatabaseNotEmpty = 18015;
constexpr int32_t kErrIDLimit = 18029;
constexpr int32_t kErrNoRecordPosition = 18054;
constexpr int32_t kErrRecordIDMismatch = 18055;
constexpr int32_t kErrPairedSetShort = 18079;
constexpr int32_t kErrIndexNotEmpty = 18080;
constexpr int32_t kErrNumberCode = 18081;
constexpr int32_t kErrDamagedFilter = 18084;
constexpr int32_t kErrIDNotReserved = 18085;
constexpr int32_t kErrSerialOverflow = 18105;
constexpr int32_t kErrColumnTable = 18117;

// Indexes.
constexpr int32_t kErrNoPostingsFile = 18018;
constexpr int32_t kErrUnknownUnit = 18019;
constexpr int32_t kErrBadLimitValue = 18020;
constexpr int32_t kErrNoIndexFile = 18047;
constexpr int32_t kErrShortPostings = 18060;
constexpr int32_t kErrPostingsOrder = 18061;
constexpr int32_t kErrKeyOrder = 18062;
constexpr int32_t kErrPositionCount = 18063;
constexpr int32_t kErrRecordCount = 18064;
constexpr int32_t kErrFeatureNotNumber = 18091;
constexpr int32_t kErrSymbolHasPostings = 18100;
constexpr int32_t kErrLimitWithoutFeature = 18101;
constexpr int32_t kErrFrameIncompatible = 18102;
constexpr int32_t kErrDamagedPage = 18106;
constexpr int32_t kErrUnknownIndexKind = 18109;
constexpr int32_t kErrPositionOffsets = 18110;
constexpr int32_t kErrDamagedKeyEntry = 18111;
constexpr int32_t kErrIndexInvariant = 18112;  // The mark says which.
constexpr int32_t kErrBlockRemainder = 18125;

// Index frames and feature descriptions.
constexpr int32_t kErrBadElementName = 18017;
constexpr int32_t kErrElementWithoutFeatures = 18021;
constexpr int32_t kErrReservedElementName = 18051;
constexpr int32_t kErrBadFrameText = 18052;
constexpr int32_t kErrElementNameTooLong = 18090;
constexpr int32_t kErrBadElementEncode = 18092;
constexpr int32_t kErrMissingFrameName = 18093;
constexpr int32_t kErrDuplicateElement = 18094;
constexpr int32_t kErrBadFeatureName = 18095;
constexpr int32_t kErrFeatureNameTooLong = 18096;
constexpr int32_t kErrBadFeatureValue = 18097;
constexpr int32_t kErrDuplicateFeature = 18098;
constexpr int32_t kErrTooManyElements = 18099;
constexpr int32_t kErrFrameDiffers = 18103;
constexpr int32_t kErrIndexTakesNoFrame = 18119;

// Raw input and documents.
constexpr int32_t kErrRecordTooLarge = 18002;
constexpr int32_t kErrBadControlLine = 18031;
constexpr int32_t kErrListLineTooLong = 18032;
constexpr int32_t kErrUnknownInputKind = 18033;
constexpr int32_t kErrBadRecordHeader = 18034;
constexpr int32_t kErrUnknownTag = 18035;
constexpr int32_t kErrBadTagName = 18036;
constexpr int32_t kErrTextBeforeTag = 18037;
constexpr int32_t kErrBadISO2709 = 18038;
constexpr int32_t kErrRepeatedColumn = 18042;
constexpr int32_t kErrNoBuiltValue = 18046;
constexpr int32_t kErrNoTextColumn = 18068;
constexpr int32_t kErrBadXML = 18082;
constexpr int32_t kErrXMLTokenTooLong = 18083;
constexpr int32_t kErrPhraseAttributes = 18086;
constexpr int32_t kErrMixedAttributes = 18087;
constexpr int32_t kErrBadTagAttribute = 18088;
constexpr int32_t kErrBadTransFile = 18118;
constexpr int32_t kErrNoDocumentNumber = 18121;
constexpr int32_t kErrBadEncryptText = 18123;

// Loading, edits and maintenance.
constexpr int32_t kErrColumnMismatch = 18040;  // The data file and the host disagree about a column.
constexpr int32_t kErrSecondDocumentValue = 18043;
constexpr int32_t kErrEmptyReferenceWord = 18044;
constexpr int32_t kErrUnknownStorageWord = 18045;
constexpr int32_t kErrRepeatedReferenceWord = 18048;
constexpr int32_t kErrTermParse = 18049;
constexpr int32_t kErrBadItemList = 18057;
constexpr int32_t kErrDocumentNotCopyable = 18065;
constexpr int32_t kErrIncompatibleColumns = 18074;
constexpr int32_t kErrDuplicateKey = 18075;
constexpr int32_t kErrIndexLags = 18076;
constexpr int32_t kErrNoMirrorNumber = 18078;
constexpr int32_t kErrFormatNeedsFile = 18089;
constexpr int32_t kErrCharsetMismatch = 18104;
constexpr int32_t kErrInputEnded = 18108;
constexpr int32_t kErrIndexDisagrees = 18122;
constexpr int32_t kErrTargetFileExists = 18124;

// Lexicons.
constexpr int32_t kErrLexiconNotStarted = 18900;
constexpr int32_t kErrLexiconHeader = 18901;
constexpr int32_t kErrLexiconSource = 18902;
constexpr int32_t kErrNotALexicon = 18903;
constexpr int32_t kErrLexiconEncrypted = 18904;
constexpr int32_t kErrBadLexiconWord = 18905;
constexpr int32_t kErrLexiconType = 18906;
constexpr int32_t kErrLexiconKind = 18907;
constexpr int32_t kErrNoPairDictionary = 18908;
constexpr int32_t kErrNoSegmentDictionary = 18909;
constexpr int32_t kErrLexicalParse = 18910;
constexpr int32_t kErrNoCustomDictionary = 18914;
constexpr int32_t kErrNoStopDictionary = 18915;
constexpr int32_t kErrNoSecondStopDictionary = 18916;
constexpr int32_t kErrNoCustomOnlyDictionary = 18917;
constexpr int32_t kErrNoEntityDictionary = 18918;

}  // namespace qmv
