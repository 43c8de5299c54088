// The lines of a lexicon file or of a source text. They are read whole, whatever their length, and cut apart in place.
#pragma once

#include <zunkit/file.h>

#include <span>
#include <string>
#include <string_view>

#include "kit/ascii.h"
#include "lexman/dictionary.h"

namespace qmv {

// How an entry is disguised in a file. Neither way can turn a byte of an entry into NUL, LF or CR.
enum class Scrambling {
  kNone,
  kFirstByte,  // plus 1
  kEveryByte,  // exclusive or 0x15
};

void ScrambleEntry(std::span<char> entry, Scrambling scrambling);

class EntryLines {
 public:
  // Reads the rest of the file.
  [[nodiscard]] bool Read(HZFILE file);

  // Empty lines included. Only good before the first is taken.
  size_t Count() const;
  // The next line as it lies, without its LF or CR LF.
  std::string_view Peek() const;
  // Passes that line and returns it unscrambled, with a NUL for its line end. Only while not AtEnd.
  char* Take(Scrambling scrambling);
  // The same for the next line that is not empty; null when there is none.
  [[nodiscard]] char* TakeEntry(Scrambling scrambling);

  [[nodiscard]] bool AtEnd() const { return offset_ == size_; }
  size_t offset() const { return offset_; }
  size_t size() const { return size_; }

  // Hands over what the taken lines point into.
  EntryTexts ReleaseTexts() { return std::move(texts_); }

 private:
  std::string_view Rest() const { return {texts_.get() + offset_, size_ - offset_}; }

  EntryTexts texts_;
  size_t size_ = 0;
  size_t offset_ = 0;
};

// The bytes before the first white space.
inline std::string_view FirstWord(std::string_view entry) {
  return entry.substr(0, std::ranges::find_if(entry, IsAsciiSpace) - entry.begin());
}

// Fails on a character that `to` lacks.
[[nodiscard]] bool TranslateEntry(const char* entry, uint32_t from, uint32_t to, std::string& translated);

inline void SortEntries(std::span<const char*> entries) {
  std::ranges::sort(entries, [](const char* left, const char* right) { return std::strcmp(left, right) < 0; });
}

}  // namespace qmv
