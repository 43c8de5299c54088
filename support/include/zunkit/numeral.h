// Numbers as text: ASCII digits, full-width forms and Chinese numerals. None of these sets an error.
#pragma once

#include <zunkit/base.h>
#include <zunkit/charset.h>

Z_BEGIN_DECLS

// Room for any 64-bit number and a NUL.
enum { kNumberTextSize = 21 };

// Print in decimal and return the length.
Z_API int32_t Z_SignedStr(int64_t value, char* out);
Z_API int32_t Z_UnsignedStr(uint64_t value, char* out);

// Reads ASCII digits only and returns the bytes taken; 0 when there are none or the value is out of bounds.
Z_NODISCARD Z_API int32_t Z_GetDigitalValue(const char* text, int32_t length, int64_t minimum, int64_t maximum,
                                            int64_t* value);
// Also reads full-width digits and numerals such as 二〇〇八 and 二十五; a sign when `negative` is given; and a
// fraction when `fraction` is. `*integer` and `*fraction` are magnitudes, so -0.5 keeps its sign. Returns the bytes
// taken; 0 when there is no number or its magnitude exceeds INT64_MAX.
Z_NODISCARD Z_API int32_t Z_GetGeneralValue(const char* text, int32_t length, uint32_t charset, int* negative,
                                            int64_t* integer, double* fraction);

// The ASCII character of a full-width form or of U+3000; 0 for anything else.
Z_NODISCARD Z_API int Z_ChineseToAscii(const char* text, uint32_t charset);
// The inverse, for a whole text: `out` needs room for three bytes a character and a NUL. What has no full-width form in
// the set is copied. Returns the length.
Z_NODISCARD Z_API int32_t Z_AsciiToChineseStr(const char* text, int32_t length, char* out, uint32_t charset);
// The ASCII *character* of a Chinese digit, something above '9' for 十 and larger units, else 0.
Z_NODISCARD Z_API int Z_ChineseToDigit(const char* text, uint32_t charset);

Z_END_DECLS
