// The mappings between Unicode and the other character sets, drawn from ICU at first use.
//
// A "code" is a character's bytes as one big-endian number.
#pragma once

#include <cstdint>

namespace qmv {

// For GB18030 and BIG5. 0 where there is no mapping.
uint32_t MultibyteToUnicode(uint32_t code, uint32_t charset);
uint32_t UnicodeToMultibyte(uint32_t codePoint, uint32_t charset);

// For the upper half of a code page. 0 where there is no mapping.
uint32_t CodePageToUnicode(uint8_t byte, uint32_t charsub);
uint8_t UnicodeToCodePage(uint32_t codePoint, uint32_t charsub);

}  // namespace qmv
