// Character sets: where characters end, which code points they are, and conversion between the sets.
//
// A "charset" is one of the three multibyte sets, or kCharsetNone for bytes that stand for themselves. A "charsub" is
// a single-byte code page. Every reader of UTF-8 takes a pair of encoded surrogates as one character of six bytes.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

enum { kCharsetNone = 0, kCharsetGB18030 = 1, kCharsetBIG5 = 2, kCharsetUTF8 = 3 };
// Room for any one character and a NUL.
enum { kCharBufferSize = 8 };
// Conversion option: write '?' for a malformed or untranslatable character in place of failing. Other bits of an
// option word change nothing.
enum { kConvertSubstitute = 0x200 };

// The character set of the host's own texts (names, paths, definitions): UTF-8 unless it has set another.
Z_NODISCARD Z_API uint32_t Z_LocaleCharset(void);
Z_API void Z_SetLocaleCharset(uint32_t charset);
// For the name of a code page, returns the page and sets `*charset` to kCharsetNone. Otherwise returns 0 and sets the
// multibyte set (GB2312 and GBK are GB18030), or nothing when the name is unknown.
Z_NODISCARD Z_API uint32_t Z_RecogniseCharsub(const char* name, uint32_t* charset);

Z_NODISCARD static inline int Z_ByteWithin(const char* text, size_t available, size_t index, uint8_t low,
                                           uint8_t high) {
  return index < available && (uint8_t)text[index] >= low && (uint8_t)text[index] <= high;
}

Z_NODISCARD static inline uint32_t Z_UTF8CharLength(const char* text, size_t available) {
  const uint8_t lead = (uint8_t)text[0];
  const uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  if (lead < 0xC2 || lead > 0xF4 || !Z_ByteWithin(text, available, 1, low, lead == 0xF4 ? 0x8F : 0xBF)) return 1;
  if (lead < 0xE0) return 2;
  if (!Z_ByteWithin(text, available, 2, 0x80, 0xBF)) return 1;
  if (lead >= 0xF0) return Z_ByteWithin(text, available, 3, 0x80, 0xBF) ? 4 : 1;
  const int isSurrogatePair =
      lead == 0xED && Z_ByteWithin(text, available, 1, 0xA0, 0xAF) && Z_ByteWithin(text, available, 3, 0xED, 0xED) &&
      Z_ByteWithin(text, available, 4, 0xB0, 0xBF) && Z_ByteWithin(text, available, 5, 0x80, 0xBF);
  return isSurrogatePair ? 6 : 3;
}

// The bytes of the character at `text`; a byte that begins no well-formed character is one of its own. Reads neither
// past `available` bytes (at least 1; SIZE_MAX for a text that ends in a NUL) nor past a NUL.
Z_NODISCARD static inline uint32_t Z_CharLength(const char* text, size_t available, uint32_t charset) {
  const uint8_t lead = (uint8_t)text[0];
  if (lead <= 0x80 || lead == 0xFF) return 1;
  if (charset == kCharsetUTF8) return Z_UTF8CharLength(text, available);
  if (charset != kCharsetGB18030 && charset != kCharsetBIG5) return 1;
  if (Z_ByteWithin(text, available, 1, 0x40, 0xFE)) {
    const uint8_t trail = (uint8_t)text[1];
    return trail == 0x7F || (trail == 0x80 && charset == kCharsetBIG5) ? 1 : 2;
  }
  const int isFourBytes = charset == kCharsetGB18030 && Z_ByteWithin(text, available, 1, '0', '9') &&
                          Z_ByteWithin(text, available, 2, 0x81, 0xFE) && Z_ByteWithin(text, available, 3, '0', '9');
  return isFourBytes ? 4 : 1;
}

// The routines for one character set no error. Their input is a whole character, or ends in a NUL.

// The code point of the first character, -1 when it is malformed or has none; `*length` (may be null) gets its bytes.
Z_NODISCARD Z_API int32_t Z_LocalToUnicode(const char* text, uint32_t* length, uint32_t charset);
Z_NODISCARD Z_API int32_t Z_UTF8ToUnicode(const char* text, uint32_t* length);
// Write the character and a NUL and return its length; 0 when the set lacks it. kCharsetNone has U+0000 to U+00FF.
Z_API uint32_t Z_UnicodeToLocal(uint32_t codePoint, char* out, uint32_t charset);
Z_API uint32_t Z_UnicodeToUTF8(uint32_t codePoint, char* out);
// A number for the first character: a single byte's value; lead * 256 + trail for two bytes of GB18030 or BIG5; 65535
// for four bytes of GB18030; the code point for UTF-8.
Z_NODISCARD Z_API uint32_t Z_CodeToSequence(const char* text, uint32_t charset);
// Convert one character into `out` (kCharBufferSize bytes), add a NUL and return the *source* bytes consumed; 0, with
// `out` empty, on failure.
Z_NODISCARD Z_API uint32_t Z_TranslateCode(const char* text, uint32_t from, char* out, uint32_t to, uint32_t options);
Z_NODISCARD Z_API uint32_t Z_TranslateCharsub(uint8_t byte, uint32_t charsub, char* out, uint32_t to, uint32_t options);

// The routines for texts add a NUL and return the length, or -1 with kErrNoRoomForText or kErrUntranslatable. Between
// equal sets, and to or from kCharsetNone, bytes are copied as they are.

// Into a buffer. A given length may span NULs.
Z_NODISCARD Z_API int32_t Z_ConvertStream(const char* text, int32_t length, uint32_t from, char* out, uint32_t to,
                                          size_t size, uint32_t options);
Z_NODISCARD Z_API int32_t Z_TranslateText(const char* text, uint32_t from, char* out, uint32_t to, size_t size,
                                          uint32_t options);
// Into a new block, which the caller frees with Z_MemFree; -2 means no memory.
Z_NODISCARD Z_API int32_t Z_TransformText(const char* text, uint32_t from, uint32_t to, char** out, uint32_t options);
// In place, in a buffer of `size` bytes; a failure leaves the text. Between sets, from a code page, into a code page.
Z_NODISCARD Z_API int32_t Z_ChangeCharset(char* text, uint32_t from, uint32_t to, size_t size, uint32_t options);
Z_NODISCARD Z_API int32_t Z_ChangeCharsub(char* text, uint32_t charsub, uint32_t to, size_t size, uint32_t options);
Z_NODISCARD Z_API int32_t Z_RevertCharsub(char* text, uint32_t from, uint32_t charsub, size_t size, uint32_t options);
// Rewrites surrogate pairs as four-byte characters, in place. Returns the length; a shortened text gets a NUL.
Z_NODISCARD Z_API int32_t Z_DesurrogateUTF8(char* text, int32_t length);

Z_END_DECLS
