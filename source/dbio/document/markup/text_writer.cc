#include "document/markup/text_writer.h"

#include "document/markup/whole_chars.h"

namespace qmv {

void TextWriter::Put(std::string_view text) {
  if (!Translates()) {
    for (const char byte : text) PutByte(byte);
    return;
  }
  while (!text.empty()) {
    char character[kCharBufferSize] = "";
    char translated[kCharBufferSize];
    TakeChar(text, charset).copy(character, sizeof character - 1);
    if (character[0] == '\0') {
      PutByte(0);
      continue;
    }
    if (codePage) {
      (void)Z_TranslateCharsub(character[0], codePage, translated, outputCharset, kConvertSubstitute);
    } else {
      (void)Z_TranslateCode(character, charset, translated, outputCharset, kConvertSubstitute);
    }
    // A character that even substitution cannot convert leaves `translated` empty, and is dropped.
    for (const char* byte = translated; *byte; ++byte) PutByte(*byte);
  }
}

}  // namespace qmv
