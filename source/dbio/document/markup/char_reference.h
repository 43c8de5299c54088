// Character references: what follows an '&' in HTML and XML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qmv {

struct CharReference {
  uint32_t codePoint = 0;  // 0: the text starts no reference
  uint32_t second = 0;     // a few extended names stand for a character and a combining mark
  size_t consumed = 0;     // the bytes that belong to the reference, a closing ';' included
};

// The bytes at the start of `text` that a reference can have: '#', ASCII letters and digits, and a closing ';'.
std::string_view ReferenceNameAt(std::string_view text);

// Decodes the number or name at the start of `text`. A name without ';' is matched by its longest known prefix.
// `extended` adds the ISO names to those of HTML 4.01.
CharReference DecodeCharReference(std::string_view text, bool extended);

// The reference's text in `charset`, or in the single-byte `codePage` when that is not 0: the character, an ASCII
// stand-in for it, or the byte 0x7F.
std::string CharReferenceText(const CharReference& reference, uint32_t charset, uint32_t codePage);

// Whether the reference's text is another in another set: all but those of ASCII and the no-break space.
[[nodiscard]] bool DependsOnCharset(const CharReference& reference);

}  // namespace qmv
