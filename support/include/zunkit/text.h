// Comparing, searching, trimming and splitting texts. Whatever takes a character set steps by whole characters, since
// '^', '|', '\' and letters occur as trail bytes. None of these sets an error.
#pragma once

#include <zunkit/base.h>
#include <zunkit/charset.h>

Z_BEGIN_DECLS

// By unsigned bytes; the I forms without regard to ASCII case.
Z_NODISCARD Z_API int ZSTRCMP(const char* text, const char* other);
Z_NODISCARD Z_API int ZSTRNCMP(const char* text, const char* other, size_t length);
Z_NODISCARD Z_API int ZSTRCMPI(const char* text, const char* other);
Z_NODISCARD Z_API int ZSTRNCMPI(const char* text, const char* other, size_t length);

// '%' is any run, '?' one character, and a backslash escapes. 0 for a match; positive only when the word sorts after
// every word that has the pattern's literal prefix, which ends a search through sorted words; else negative.
Z_NODISCARD Z_API int Z_CompareWildcardStr(const char* word, const char* pattern, uint32_t charset);

// The offset of any of several ASCII characters, and of a text; -1 when there is none.
Z_NODISCARD Z_API int32_t Z_GetFirstAnyCharOffset(const char* text, int32_t length, const char* wanted,
                                                  uint32_t charset);
Z_NODISCARD Z_API int32_t Z_GetFirstSubStrOffset(const char* text, int32_t length, const char* wanted,
                                                 uint32_t charset);
// The first occurrence of `wanted`, and the one after `previous`, which it may overlap; null when there is none.
Z_NODISCARD Z_API const char* Z_GetFirstSubStr(const char* text, const char* wanted, uint32_t charset);
Z_NODISCARD Z_API const char* Z_GetNextSubStr(const char* previous, const char* wanted, uint32_t charset);

// Trims ASCII white space: returns the offset of what is left, with its length in `*validLength` (may be null); -1
// when nothing is. A given length may span NULs, which are not white space.
Z_NODISCARD Z_API int32_t Z_GetValidStrOffset(const char* text, int32_t length, int32_t* validLength);
// The same, but the first line that is left keeps its indentation.
Z_NODISCARD Z_API int32_t Z_GetValidLineOffset(const char* text, int32_t length, int32_t* validLength);
// Reads `NAME = value`, the whole name in any case and the blanks optional. Returns the offset of the trimmed value,
// which may be empty and keeps quotes, '#' and ';'. -1 when the line sets something else, -2 when it is blank.
Z_NODISCARD Z_API int32_t Z_GetValueStrOffset(const char* line, const char* name, int32_t* valueLength);

// The length that is left when the text is cut to at most `limit` bytes between characters. Writes nothing.
Z_NODISCARD Z_API int32_t Z_TruncateStr(const char* text, int32_t length, int32_t limit, uint32_t charset);
// Counts characters; with kCountWords a run of ASCII letters and digits counts once.
enum { kCountCharacters = 0, kCountWords = 2 };
Z_NODISCARD Z_API int32_t Z_NumerateStr(const char* text, int32_t length, int mode, uint32_t charset);

// Splits in place at any of the ASCII `separators`, drops empty pieces, packs the rest to the front, each with its NUL,
// and counts them.
Z_NODISCARD Z_API int32_t Z_SegmentMultiStr(char* text, const char* separators, uint32_t charset);
// Joins `count` such pieces again with `separator` and returns the length.
Z_API int32_t Z_UnSegmentMultiStr(char* pieces, int32_t count, char separator);
// Whether `item` is in the separated `list`, without regard to case.
Z_NODISCARD Z_API int Z_FindFromMultiStr(const char* item, const char* list, const char* separators, uint32_t charset);

Z_END_DECLS
