// The text that a filter produces: translated on its way out, and counted even when nobody wants it written.
#pragma once

#include <zunkit/charset.h>

#include <string_view>

#include "codec/byte_io.h"

namespace qmv {

struct TextWriter {
  ZKS_ByteIO* output = nullptr;
  uint32_t outputCharset = kCharsetNone;
  uint32_t offset = 0;  // the bytes produced so far
  // What is translated from; nothing when both are 0.
  uint32_t charset = kCharsetNone;
  uint32_t codePage = 0;

  void TranslateFrom(uint32_t documentCharset, uint32_t documentCodePage) {
    charset = outputCharset && documentCharset != outputCharset ? documentCharset : uint32_t{kCharsetNone};
    codePage = outputCharset ? documentCodePage : 0;
  }
  [[nodiscard]] bool Translates() const { return charset || codePage; }

  void PutByte(uint8_t byte) {
    if (output) PutIOByte(*output, byte);
    ++offset;
  }
  // Whole characters of the document. What the output set lacks becomes '?'.
  void Put(std::string_view text);
};

}  // namespace qmv
