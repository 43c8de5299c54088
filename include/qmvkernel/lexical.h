// Lexicons, and the lexical analysis that cuts text into terms with their help.
//
// Unless a call says otherwise it returns 1, or 0 with the calling thread's last error set (<qmvkernel/errors.h>).
#pragma once

#include <qmvkernel/export.h>
#include <qmvkernel/foundation.h>
#include <zunkit/memory.h>

ZKF_BEGIN_DECLS

// --- The dictionary cache ---
//
// Lexical analysis borrows its dictionaries from one cache, which loads each when it is first wanted.

// Dictionaries as the cache holds them.
typedef struct ZKS_LexDictionary ZKS_LexDictionary;
typedef struct ZKS_LexWordList ZKS_LexWordList;

// What a start-up loads at once. Each mode includes those before it.
enum {
  kLexiconOnDemand = 0,
  kLexiconPreload = 1,        // the configured segment and stop dictionaries, and the system dictionaries
  kLexiconWithPlugin = -1,    // the phrase plug-in, if it lies in the engine's folder
  kLexiconWithEntities = -2,  // the configured entity dictionary, which nothing else brings into use
};

// Comes before any lexical analysis. What cannot be loaded is left out, so the result is always 1. A later call only
// adds the plug-in and the entity dictionary.
ZKF_API int ZKF_StartupLexicon(int mode);
// Frees every dictionary and unloads the plug-in. Free all lexical environments first.
ZKF_API void ZKF_CleanupLexicon(void);
// Says when a lexicon last changed, in seconds since 1970. A dictionary cached no later than that is compared with its
// definition at its next use, and loaded again if the definition's wordParse.referenceTime has changed.
ZKF_API void ZKF_SetLexiconTime(uint64_t time);

// --- Making lexicons ---
//
// A lexicon is a database of one of the kDBType values, whose data file is a sorted list of entries. A source is a text
// of one entry a line; docs/dictionaries.md has its form. It is translated from `sourceCharset` unless that is 0, and
// a line that cannot be translated is skipped.

// The system dictionaries, of which each character set has its own in the configuration's dictionaryPath.
enum {
  kSystemAmbiguities = 4444,
  kSystemWordPairs = 5555,
  kSystemCharPairs = 6666,
  kSystemSingleChars = 7777,
};

// Makes the lexicon's file anew and returns its number of words; on failure -1, and the file is as it was (none where
// there was none), unless the sync of its folder failed, which leaves the new file in place. `source` may be null, and
// so may `definition`, which else stands in for the lookup of `dbId`. With `encrypt`, which only a segment dictionary
// allows, the source is ignored: the lexicon is empty and refuses every edit.
ZKF_NODISCARD ZKF_API int32_t ZKF_CreateLexicon(uint32_t dbId, const char* source, int encrypt,
                                                const ZKS_DatabaseDict* definition, uint32_t sourceCharset);
// The same for a system dictionary, but it returns 1 or 0.
ZKF_NODISCARD ZKF_API int ZKF_CreateAssLexicon(uint32_t kind, uint32_t charset, const char* source,
                                               uint32_t sourceCharset);

// `count` is 0 until the last call, at 100 percent, which has the number of words added.
typedef void (*ZKF_LexiconProgress)(int32_t count, int64_t percent);

// Adds all of a source's entries, or none. Returns the number added, or the total when the definition's entryHint is
// 0; -1 on failure, as ZKF_FlushLexicon fails. `progress` may be null.
ZKF_NODISCARD ZKF_API int32_t ZKF_AppendLexicon(uint32_t dbId, const char* source, uint32_t sourceCharset,
                                                ZKF_LexiconProgress progress);
// The number of entries in the lexicon's file, -1 on failure.
ZKF_NODISCARD ZKF_API int32_t ZKF_CountLexicon(const ZKS_DatabaseDict* definition);
// The generation of the segment dictionary "name" or "owner.name": 1, 2 or 3 for version 4.0, 4.5 or 6.5; 0 on failure.
// `wordCount` (may be null) gets its number of words, plus 1 from generation 2 on. The cache must be started.
ZKF_NODISCARD ZKF_API uint32_t ZKF_CheckSegmentAge(const char* name, uint32_t* wordCount);

// --- Editing and searching a lexicon ---
//
// A handle works on a copy in memory and serves one thread at a time. Words are in the lexicon's character set.

typedef struct ZKS_LexiconHandle* HZLEXIC;

// Creates the file when it is missing; one that another process makes meanwhile is taken as it is. Null on failure.
ZKF_NODISCARD ZKF_API HZLEXIC ZKF_OpenLexicon(const char* name, const char* owner);
// Replaces the file if anything has changed, provided that it is still the one that this handle read or last wrote.
// One that another handle or process has replaced, moved or removed meanwhile fails with kErrLexiconChanged, since
// this handle's copy lacks what the other saved: open the lexicon again and make the change again. After any other
// failure the file is as it was, but for a failed sync of its folder, which leaves the new file in place; the call may
// be repeated.
ZKF_NODISCARD ZKF_API int ZKF_FlushLexicon(HZLEXIC lexicon);
// Writes nothing. Null is harmless, and so is a handle closed already, unless one opened since has been given its
// address; any other call with a closed one is not.
ZKF_API void ZKF_CloseLexicon(HZLEXIC lexicon);

// Only the text's first word counts, and it may have 80 bytes. An entity is the whole text, of up to 660 bytes; it is
// passed over when it is longer, has punctuation, begins with a word of one character, or is one word of only ASCII
// letters or only digits. Adding what is there and deleting what is not both succeed.
ZKF_NODISCARD ZKF_API int ZKF_AddLexiconWord(HZLEXIC lexicon, const char* word);
ZKF_NODISCARD ZKF_API int ZKF_DeleteLexiconWord(HZLEXIC lexicon, const char* word);
ZKF_NODISCARD ZKF_API uint32_t ZKF_CountLexiconWords(HZLEXIC lexicon);

// The words that match, in order; null after the last. In the pattern, of at most 161 bytes, '%' is any run, '?' one
// character, a backslash escapes, and white space is ignored. A result lasts until the next call on the handle, and an
// edit ends the search. Words added through this handle are not found, and a pattern of wildcards alone looks at only
// the first 50 words of a segment dictionary.
ZKF_NODISCARD ZKF_API const char* ZKF_FindLexiconFirst(HZLEXIC lexicon, const char* pattern);
ZKF_NODISCARD ZKF_API const char* ZKF_FindLexiconNext(HZLEXIC lexicon);

// --- From text to terms ---
//
// The lexical sign names a generation of the rules. The terms and positions that a sign yields are part of an index's
// format, so a database keeps its sign for good. A new one asks for kLexicalSignCurrent: UTF-8 needs at least sign 5,
// below which ideographs are cut as if they had two bytes and no query finds them. The sign that counts is the tuned
// one, which the segment dictionary may lower (docs/dictionaries.md). So ZKF_CreateDB and ZKF_AlterDB refuse to give a
// UTF-8 database a new PHRASE or DOCUMENT index at a tuned sign below 5, with kErrSignBelowCharset and the prompt
// "ID=column, SIGN=sign", as "ID=4, SIGN=0". The indexes that a database has already keep their sign, and it loads as
// it did.

enum { kLexicalSignCurrent = 14, kTermTextSize = 81 };

// What a position counts, besides words.
enum { kPositionWord = 1, kPositionSentence = 2, kPositionParagraph = 3, kPositionParagraphSentence = 4 };

// What the text is. A query is one only under kPositionWord.
enum {
  kParseIndex = 0,
  kParseQuery = 1,
  kParseQueryNgrams = -1,  // keeps only the n-grams; kParseQuery unless there are word dictionaries and an n-gram mode
};

// The character n-grams of a run of ideographs, beside or in place of its words.
enum {
  kNgramsNone = 0,
  kNgramsOnly = 1,
  kNgramsWhenIndexing = 2,  // 3 means the same
  kNgramsAndWords = 4,
};

enum { kOriginWords = 0, kOriginNgrams = 1, kOriginBoth = 2 };

#pragma pack(push, 4)

// A lexical environment serves one thread at a time, for any number of texts. The caller sets the fields marked *.
typedef struct ZKS_LEXENV {
  uint16_t sign;
  uint32_t maxTermLength;  // with the NUL; 0 is filled in by the sign
  int32_t phraseMode;      // * kParseIndex, ...
  int32_t connectorMode;   // positive keeps "#&-/_." inside a word, negative only '.'
  uint32_t customOnly;     // only the words of customDict, or of keepWords, become terms
  uint32_t pluginSwitch1;  // * either switch hands the terms of a query to the phrase plug-in
  uint32_t entityMarking;  // * marks the entities among the terms of a query
  uint32_t pluginSwitch2;  // *
  uint32_t rawUtf8;        // * surrogate pairs stay six bytes long
  uint32_t failed;         // the last parse ran out of memory
  uint32_t ngramFetched;   // the two n-gram dictionaries have been taken
  uint32_t ngramUsed;      // the last parse cut a run into n-grams
  uint32_t wantOffsets;    // * terms carry their byte offsets
  uint32_t blankPunct;     // * punctuation and symbols take their positions, but give no terms
  uint32_t dotSplit;       // words are split at every '.', and between letters and digits
  uint32_t commaKeepsSentence;
  uint32_t marked;          // the text began with ESC '!' BS, and only marked breaks end its sentences
  uint32_t lexicalFlag;     // * the column's; it turns the rules for single characters off
  uint32_t ideographCheck;  // * changes nothing: see ZKS_TokenDesc
  uint32_t spare;
  uint32_t wildcardEscape;  // * below sign 4, a backslash makes a wildcard of ZKF_LexicalPhrase a literal
  uint8_t ngramMode;        // * kNgramsNone, ...
  uint8_t stemLanguage;     // * 1 to 12; 0 chooses by the script
  uint8_t stemmerLanguage;  // that of `stemmer`
  void* stemmer;
  const char* prevToken;  // where the token before the cursor began; null after a break
  const char* cursor;     // * the text, which is only read and needs no NUL
  uint32_t remaining;     // * its length
  uint32_t charset;
  uint32_t positionMode;  // * kPositionWord, ...
  uint32_t stemming;
  uint32_t keepCase;
  uint32_t keepNumbers;
  uint32_t maxTextBytes;  // how much a caller should hand to one parse
  // What lies beyond one of these four limits gives no terms.
  uint32_t maxTerms;
  uint16_t paragraphLimit;
  uint16_t sentenceLimit;
  uint32_t positionLimit;
  uint32_t startParagraph;  // * where the counting begins; a parse does not move these three
  uint32_t startSentence;   // *
  uint32_t startPosition;   // *
  uint32_t consumed;        // * the offset of the cursor in the whole text: 0 for a new text
  uint32_t splitCountdown;  // tokens to come that are pieces of one
  const ZKS_LexDictionary* segmentDict;
  const ZKS_LexWordList* customDict;
  const ZKS_LexWordList* stopDict;
  const ZKS_LexWordList* stopDict2;
  const ZKS_LexDictionary* ambiguityDict;
  const ZKS_LexWordList* pairDict;  // of words when there is a segment or custom dictionary, else of characters
  const ZKS_LexWordList* singleDict;
  const ZKS_LexWordList* ngramPairDict;
  const ZKS_LexWordList* ngramSingleDict;
  HZMPOOL pool;                  // holds the terms of the last parse
  const char* const* keepWords;  // * sorted by ZSTRCMP; under customOnly they replace customDict
  uint16_t keepWordCount;        // *
} ZKS_LEXENV;

typedef struct ZKS_LEXTERM {
  char text[kTermTextSize];
  uint8_t termClass;  // '%' or '?' for a query's word that holds this wildcard, else 0
  uint8_t kind;       // 0 in a ZKS_LEXRESULT; else a letter for the kind of token
  uint8_t origin;     // kOriginWords, ...
  uint16_t paragraph;
  uint16_t sentence;
  uint32_t position;
  // Under wantOffsets, the byte at which the term begins in the text, counted from where `consumed` was 0. Each part of
  // a word split at connectors begins where that part does: "debian" of "deb.debian.org" 4 bytes after "deb", and the
  // "example.org" that a host name "www.example.org" also gives 4 bytes after "www". In the result of a query the low
  // half has the term's number, from 1, and the high half that of the entity it belongs to, or 0.
  uint32_t offset;
} ZKS_LEXTERM;

typedef struct ZKS_LEXRESULT {
  int32_t count;
  ZKS_LEXTERM* terms;
} ZKS_LEXRESULT;

enum { kWordMatchSize = 162 };

// The state of a search through dictionary words. It holds nothing that needs freeing.
typedef struct ZKS_LEXFIND {
  const ZKS_LexDictionary* dictionary;
  const ZKS_LexWordList* wordList;
  const char* pattern;  // null once the search has ended
  uint32_t prefixLength;
  uint32_t next;
  uint32_t end;  // the last entry to look at
  uint32_t phase;
  char match[kWordMatchSize];
} ZKS_LEXFIND;

#pragma pack(pop)

static_assert(sizeof(ZKS_LEXENV) == 264 && offsetof(ZKS_LEXENV, rawUtf8) == 32 &&
                  offsetof(ZKS_LEXENV, ngramFetched) == 40 && offsetof(ZKS_LEXENV, ideographCheck) == 72 &&
                  offsetof(ZKS_LEXENV, wildcardEscape) == 80 && offsetof(ZKS_LEXENV, stemmer) == 88 &&
                  offsetof(ZKS_LEXENV, paragraphLimit) == 144 && offsetof(ZKS_LEXENV, segmentDict) == 172 &&
                  offsetof(ZKS_LEXENV, ngramPairDict) == 228 && offsetof(ZKS_LEXENV, ngramSingleDict) == 236 &&
                  offsetof(ZKS_LEXENV, pool) == 244 && offsetof(ZKS_LEXENV, keepWords) == 252 &&
                  offsetof(ZKS_LEXENV, keepWordCount) == 260,
              "layout");
static_assert(sizeof(ZKS_LEXTERM) == 96 && offsetof(ZKS_LEXTERM, paragraph) == 84 &&
                  offsetof(ZKS_LEXTERM, position) == 88 && offsetof(ZKS_LEXTERM, offset) == 92,
              "layout");
static_assert(sizeof(ZKS_LEXRESULT) == 12 && sizeof(ZKS_LEXFIND) == 204 && offsetof(ZKS_LEXFIND, match) == 40,
              "layout");

// Sets `settings->tunedSign` to the sign nearest the requested one that can read the segment dictionary: the one given,
// or else the one that the settings name. For UTF-8 settings whose tuned sign is below 5 it returns 0 with
// kErrSignBelowCharset and the prompt "SIGN=sign", tunedSign set all the same: a new text index would be refused.
ZKF_NODISCARD ZKF_API int ZKF_TuneLexicalSign(const ZKS_LexDictionary* dictionary, ZKS_WordParseEnv* settings);
// Fills `env` and takes the dictionaries; after a failure it is all zeros. The settings get their tunedSign, and lose
// `pairs` where pairs cannot apply.
ZKF_NODISCARD ZKF_API int ZKF_LexicalParseInit(ZKS_LEXENV* env, ZKS_WordParseEnv* settings);
// Gives back all that `env` holds and clears it, so a second call is harmless.
ZKF_API void ZKF_LexicalParseFree(ZKS_LEXENV* env);

// Cuts the text at the environment's cursor into terms, and returns their number or -1. With `result` the terms are
// copied. Else `*termNodes` gets an array of pointers to terms that last until the environment's next parse. Both may
// be null. The array comes from `pool` when there is one; else ZKF_LexicalResultFree frees it.
ZKF_NODISCARD ZKF_API int ZKF_LexicalParse(ZKS_LEXENV* env, ZKS_LEXRESULT* result, ZKS_LEXTERM*** termNodes,
                                           HZMPOOL pool);
// Parses a query's phrase under kPositionWord, with the stemming language, n-gram mode and lexical flag of `column`
// (may be null). The caller sets phraseMode. Returns 1, also when the phrase gives no terms, or 0 on failure. Without
// a `result` it only tells whether the phrase can be parsed.
ZKF_NODISCARD ZKF_API int ZKF_LexicalPhrase(ZKS_LEXENV* env, const char* text, const ZKS_ColumnDict* column,
                                            ZKS_LEXRESULT* result);
// Either may be null.
ZKF_API void ZKF_LexicalResultFree(ZKS_LEXRESULT* result, ZKS_LEXTERM*** termNodes);

// Cuts a text in the host's own character set into words with the configured dictionaries, and returns their number or
// -1. `*words` gets one block, the pointers and then their texts, for Z_MemFree; null when there is no word.
ZKF_NODISCARD ZKF_API int32_t ZKF_LexicalSegment(const char* text, int noStopWords, int indexParse, char*** words);

// Moves the environment's cursor over white space and the next word, mark or break, and returns the number of bytes; 0
// at the end. `*isWord` (may be null) says whether it was a word. An environment that has only a text and a character
// set takes the current sign and the configured segment dictionary; free it with ZKF_LexicalParseFree.
ZKF_NODISCARD ZKF_API uint32_t ZKF_LexicalWordBreak(ZKS_LEXENV* env, int* isWord);

// The words of a segment dictionary and then of a word list (either may be null) that match `pattern`, in which '%' is
// any run, '?' one character, and a backslash escapes; null after the last. All three must outlast the search. A match
// lies in `find`, cut to fit.
ZKF_NODISCARD ZKF_API const char* ZKF_LexicalFindFirst(ZKS_LEXFIND* find, const ZKS_LexDictionary* dictionary,
                                                       const ZKS_LexWordList* wordList, const char* pattern);
ZKF_NODISCARD ZKF_API const char* ZKF_LexicalFindNext(ZKS_LEXFIND* find);

// --- From positions back to the text ---

enum { kTraceBufferSize = 10240 };

#pragma pack(push, 4)

// A token as a scanner describes it. A host only carries it along in a trace.
typedef struct ZKS_TokenDesc {
  uint32_t type;
  uint32_t skipped;  // the bytes that the token takes up beyond those of its text
  uint32_t lead;     // those of them that come before it
  uint8_t prefix;    // the connector joined into it, or 0
  uint8_t mark;      // the wildcard in a query's word, or 0
  uint8_t spare[2];
  // Would tell of an ideograph outside the text's character set, under ideographCheck. The support library knows one
  // set of ideographs for every character set, so none is ever outside it, and this stays 0.
  uint32_t ideographFlag;
  uint32_t wideWordFlag;
  uint32_t markedBreakFlag;  // it is '!' BS
  uint32_t commaFlag;
  uint32_t punctFlag;
} ZKS_TokenDesc;

// A walk through a text that counts positions as the parse does. Clear it and set the fields marked *, those of the
// parse as they were when the text was indexed. It points into itself, so it must stay where it is between calls.
typedef struct ZKS_LEXTRACE {
  uint16_t sign;                // *
  uint32_t charset;             // *
  const char* text;             // * the cursor
  int32_t remaining;            // *
  ZKS_TokenDesc savedToken;     // the trace's own, from call to call
  uint32_t keepSymbols;         // * below sign 4, counts the symbols that are not printable ASCII too
  uint32_t dotSplit;            // *
  uint32_t commaKeepsSentence;  // *
  int32_t markerState;          // 1 if the text began with ESC '!' BS, -1 if not, 0 before the first call
  int32_t connectorMode;        // *
  uint32_t positionMode;        // *
  // Where the cursor stands. Lines and columns count from 0, columns and offsets in bytes.
  uint32_t paragraph;
  uint32_t sentence;
  uint32_t position;
  uint32_t line;
  uint32_t column;
  uint32_t offset;
  uint16_t targetParagraph;  // * where the hit begins
  uint16_t targetSentence;   // *
  uint32_t targetPosition;   // *
  int16_t hitTerms;          // * the word positions that it covers; counted down to 0
  uint32_t inWord;           // the current token takes one position as a whole
  uint32_t hitReached;       // * clear it with each new target
  uint32_t hitStartLine;
  uint32_t hitStartColumn;
  uint32_t hitEndLine;
  uint32_t hitEndColumn;
  uint32_t hitStartOffset;
  uint32_t matchedBytes;  // the bytes of the hit that belong to its terms
  uint32_t hitGap;        // the others, modulo 65536
  uint32_t breakOffset;   // just after the last sentence mark or paragraph break, or where the text ended
  int32_t pendingParts;   // the bytes of a split word's parts that wait in `parts`
  char parts[kTraceBufferSize];
  char* partCursor;
} ZKS_LEXTRACE;

#pragma pack(pop)

static_assert(sizeof(ZKS_TokenDesc) == 36 && sizeof(ZKS_LEXTRACE) == 10408 &&
                  offsetof(ZKS_LEXTRACE, savedToken) == 20 && offsetof(ZKS_LEXTRACE, targetParagraph) == 104 &&
                  offsetof(ZKS_LEXTRACE, hitTerms) == 112 && offsetof(ZKS_LEXTRACE, parts) == 160 &&
                  offsetof(ZKS_LEXTRACE, partCursor) == 10400,
              "layout");

// Walks on until the hit is complete (hitReached is set and hitTerms is 0), the target has been passed, or the text is
// used up. Then the caller may set a later target, or the text's next piece, and call again. Returns 1; 0 only without
// a trace.
ZKF_API int ZKF_LexicalPointTrace(ZKS_LEXTRACE* trace);
// The word positions that `text` covers, under the settings of `env`, or else of `trace`, or else the current sign and
// GB18030. Connectors split nothing here, and a paragraph break counts as 1. With `firstSpan` only the first token is
// measured, and it gets that token's bytes. `*kind` (may be null) gets 1 when all tokens are wide, 0 when none is, and
// -1 for a mixture.
ZKF_NODISCARD ZKF_API uint32_t ZKF_LexicalTokenSize(const ZKS_LEXENV* env, const ZKS_LEXTRACE* trace, const char* text,
                                                    uint32_t* firstSpan, int* kind);

ZKF_END_DECLS
