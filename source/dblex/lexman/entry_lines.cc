// Cutting a text into lines, and the scrambling of entries.

#include "lexman/entry_lines.h"

#include "kit/files.h"

namespace qmv {
namespace {

// Holds the rest of a file in one buffer and hands out its lines in place. Peek measures the next
// line, and Take moves offset_ past it, ends it with a NUL and undoes its scrambling. The returned
// pointers lead into texts_, so they last only as long as that buffer.
constexpr int kFirstByteShift = 1;
constexpr char kEveryByteMask = 0x15;

void Transform(std::span<char> entry, Scrambling scrambling, int shift) {
  if (scrambling == Scrambling::kFirstByte && !entry.empty()) entry[0] = static_cast<char>(entry[0] + shift);
  if (scrambling != Scrambling::kEveryByte) return;
  // Exclusive or undoes itself, so the shift's sign plays no part here: 0x61 becomes 0x74, and
  // 0x74 becomes 0x61 again.
  for (char& byte : entry) byte ^= kEveryByteMask;
}

}  // namespace

void ScrambleEntry(std::span<char> entry, Scrambling scrambling) { Transform(entry, scrambling, kFirstByteShift); }

[[nodiscard]] bool EntryLines::Read(HZFILE file) {
  uint64_t fileSize = 0;
  if (!Z_GetOpenFileSize(file, &fileSize)) return false;
  offset_ = 0;
  // An offset past the end gives size 0 instead of wrapping around.
  size_ = fileSize - std::min(fileSize, Z_GetFileOffset(file));
  // The last line may lack its line end, and still needs a NUL.
  texts_ = std::make_unique_for_overwrite<char[]>(size_ + 1);
  return ReadExact(file, {reinterpret_cast<uint8_t*>(texts_.get()), size_});
}

size_t EntryLines::Count() const {
  const std::string_view rest = Rest();
  // A last line without LF counts too: "a\nb" gives 2, "a\n" gives 1.
  return std::ranges::count(rest, '\n') + (!rest.empty() && !rest.ends_with('\n'));
}

std::string_view EntryLines::Peek() const {
  std::string_view line = Rest().substr(0, Rest().find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

char* EntryLines::Take(Scrambling scrambling) {
  char* line = texts_.get() + offset_;
  const size_t length = Peek().size();
  const size_t lineFeed = Rest().find('\n', length);
  // Rest() depends on offset_, so both lengths are taken before it moves. For "ab\r\ncd", length
  // is 2, lineFeed 3 and the new offset_ 4.
  offset_ = lineFeed == std::string_view::npos ? size_ : offset_ + lineFeed + 1;
  line[length] = '\0';
  // A NUL inside the line ends the entry early, and the bytes after it stay scrambled.
  Transform({line, std::strlen(line)}, scrambling, -kFirstByteShift);
  return line;
}

[[nodiscard]] char* EntryLines::TakeEntry(Scrambling scrambling) {
  while (!AtEnd()) {
    char* line = Take(scrambling);
    if (*line) return line;
  }
  return nullptr;
}

[[nodiscard]] bool TranslateEntry(const char* entry, uint32_t from, uint32_t to, std::string& translated) {
  // Between the multibyte sets a character grows at most from two bytes to four.
  translated.resize(2 * std::strlen(entry) + 1);
  const int32_t length = Z_TranslateText(entry, from, translated.data(), to, translated.size(), 0);
  translated.resize(std::max(length, 0));
  return length >= 0;
}

}  // namespace qmv
