// Putting a text of the host's into the encoding of the document that it is to be written into.
#pragma once

#include <zunkit/charset.h>
#include <zunkit/error.h>

#include <string>

#include "document/markup/document_input.h"

namespace qmv {

// The text stays as it is when either encoding is unknown. False when it cannot be held in `maxLength` bytes.
[[nodiscard]] inline bool RecodeForDocument(std::string& text, uint32_t from, uint32_t charset, uint32_t codePage,
                                            size_t maxLength) {
  if (from == kCharsetNone || (codePage == 0 && (charset == kCharsetNone || charset == from))) return true;
  text.resize(std::max(text.size(), maxLength));
  const int32_t length = codePage ? Z_RevertCharsub(text.data(), from, codePage, maxLength + 1, 0)
                                  : Z_ChangeCharset(text.data(), from, charset, maxLength + 1, 0);
  if (length >= 0) text.resize(length);
  return length >= 0;
}

// A text that the document cannot hold is no error: the document stays as it is. Lack of memory is one.
inline Rewrite OutcomeOfFailedRecoding() {
  if (Z_ExistError()) return Rewrite::kFailed;
  Z_ClearError();
  return Rewrite::kNotNeeded;
}

}  // namespace qmv
