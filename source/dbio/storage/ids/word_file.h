// A file without a header that holds one u32 for each identifier from 1. Words behind its end read as 0.
#pragma once

#include <string>

#include "storage/ids/entry_table.h"

namespace qmv {

struct IDWordFile {
  EntryTable<uint32_t> words;  // Without a file, all are 0.
  uint32_t storedCount = 0;
  bool busy = false;  // Left set by a failed change or flush; later ones are refused.
};

// Opens the file or, with `create`, makes an empty one.
[[nodiscard]] bool OpenIDWordFile(IDWordFile& file, const std::string& path, bool readOnly, bool create);
[[nodiscard]] bool ReadIDWord(IDWordFile& file, uint32_t id, uint32_t& word);
[[nodiscard]] bool FlushIDWordFile(IDWordFile& file);

// All words above it are 0.
inline uint32_t HighestWordID(const IDWordFile& file) {
  return std::max(file.storedCount, HighestChangedID(file.words));
}

}  // namespace qmv
