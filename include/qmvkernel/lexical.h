// Lexicons, and the lexical analysis that cuts text into terms with their help.
//
// Unless a call says otherwise it returns 1, or 0 with the calling thread's last error set (<zunkit/error.h>).
#pragma once

#include <qmvkernel/export.h>
#include <qmvkernel/foundation.h>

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

// Makes the lexicon's file anew and returns its number of words; on failure -1, and no file is left. `source` may be
// null, and so may `definition`, which else stands in for the lookup of `dbId`. With `encrypt`, which only a segment
// dictionary allows, the source is ignored: the lexicon is empty and refuses every edit.
ZKF_API int32_t ZKF_CreateLexicon(uint32_t dbId, const char* source, int encrypt, const ZKS_DatabaseDict* definition,
                                  uint32_t sourceCharset);
// The same for a system dictionary, but it returns 1 or 0.
ZKF_API int ZKF_CreateAssLexicon(uint32_t kind, uint32_t charset, const char* source, uint32_t sourceCharset);

// `count` is 0 until the last call, at 100 percent, which has the number of words added.
typedef void (*ZKF_LexiconProgress)(int32_t count, int64_t percent);

// Adds all of a source's entries, or none. Returns the number added, or the total when the definition's entryHint is
// 0; -1 on failure. `progress` may be null.
ZKF_API int32_t ZKF_AppendLexicon(uint32_t dbId, const char* source, uint32_t sourceCharset,
                                  ZKF_LexiconProgress progress);
// The number of entries in the lexicon's file, -1 on failure.
ZKF_API int32_t ZKF_CountLexicon(const ZKS_DatabaseDict* definition);
// The generation of the segment dictionary "name" or "owner.name": 1, 2 or 3 for version 4.0, 4.5 or 6.5; 0 on failure.
// `wordCount` (may be null) gets its number of words, plus 1 from generation 2 on. The cache must be started.
ZKF_API uint32_t ZKF_CheckSegmentAge(const char* name, uint32_t* wordCount);

// --- Editing and searching a lexicon ---
//
// A handle works on a copy in memory and serves one thread at a time. Words are in the lexicon's character set.

typedef struct ZKS_LexiconHandle* HZLEXIC;

// Creates the file when it is missing. Null on failure.
ZKF_API HZLEXIC ZKF_OpenLexicon(const char* name, const char* owner);
// Replaces the file if anything has changed. After a failure the file is as it was, and the call may be repeated.
ZKF_API int ZKF_FlushLexicon(HZLEXIC lexicon);
// Writes nothing. Null is harmless.
ZKF_API void ZKF_CloseLexicon(HZLEXIC lexicon);

// Only the text's first word counts, and it may have 80 bytes. An entity is the whole text, of up to 660 bytes; it is
// passed over when it is longer, has punctuation, begins with a word of one character, or is one word of only ASCII
// letters or only digits. Adding what is there and deleting what is not both succeed.
ZKF_API int ZKF_AddLexiconWord(HZLEXIC lexicon, const char* word);
ZKF_API int ZKF_DeleteLexiconWord(HZLEXIC lexicon, const char* word);
ZKF_API uint32_t ZKF_CountLexiconWords(HZLEXIC lexicon);

// The words that match, in order; null after the last. In the pattern, of at most 161 bytes, '%' is any run, '?' one
// character, a backslash escapes, and white space is ignored. A result lasts until the next call on the handle, and an
// edit ends the search. Words added through this handle are not found, and a pattern of wildcards alone looks at only
// the first 50 words of a segment dictionary.
ZKF_API const char* ZKF_FindLexiconFirst(HZLEXIC lexicon, const char* pattern);
ZKF_API const char* ZKF_FindLexiconNext(HZLEXIC lexicon);

ZKF_END_DECLS
