#include "raw/text_lines.h"

#include <zunkit/charset.h>

#include <string_view>

namespace qmv {

uint64_t SkipUTF8Signature(const ZKS_RAWDesc& raw, HZFILE file) {
  if (raw.inputCharset != kCharsetUTF8) return 0;
  char bytes[3];
  const std::string_view start(bytes, Z_ReadFile(file, bytes, sizeof bytes, 0));
  if (start == "\xEF\xBB\xBF" || start == "\xEF\xBF\xBE") return start.size();
  (void)Z_SeekFile(file, 0);  // A file open only for reading always seeks.
  return 0;
}

[[nodiscard]] bool ReadWholeLine(HZFILE file, std::string& line) {
  line.clear();
  char piece[1024];
  for (int complete = 0; !complete;) {
    const int32_t length = Z_ReadFileLine(file, piece, sizeof piece, &complete);
    if (length < 0) return false;
    line.append(piece, length);
  }
  return true;
}

}  // namespace qmv
