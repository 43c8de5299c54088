/*
 * Cleans the items of a CHAR list one after another, writing each back into the same buffer behind
 * the one before.
 */
#include "load/values/key_items.h"

#include <zunkit/char_class.h>

#include <algorithm>
#include <cstring>

namespace qmv {

size_t NormalizeKeyValue(const ZKS_DatabaseDict& database, char* list, size_t length) {
  const auto isControl = [](char c) { return (c > 0 && c < ' ') || c == '\x7F'; };
  char* out = list;
  for (std::string_view rest(list, length); !rest.empty();) {
    const std::string_view item = TakeItem(rest, kTextElements);
    auto size = static_cast<int32_t>(std::remove_copy_if(item.begin(), item.end(), out, isControl) - out);
    if (database.charset == kCharsetUTF8) size = Z_DesurrogateUTF8(out, size);
    if (!database.wordParse.keepCase) size = Z_ToLowerStr(out, size, database.charset);
    out += size;
    *out++ = '\0';
  }
  // For "AB" without its NUL, length 2, the loop writes three bytes; the cap leaves the added NUL
  // uncounted.
  return std::min<size_t>(out - list, length);
}

}  // namespace qmv
