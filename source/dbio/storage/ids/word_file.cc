/*
 * Serves single words by identifier: a read tries the waiting changes before the file, and a flush
 * writes those changes back, then raises the stored count to cover them.
 */
#include "storage/ids/word_file.h"

namespace qmv {

[[nodiscard]] bool OpenIDWordFile(IDWordFile& file, const std::string& path, bool readOnly, bool create) {
  file.words.width = sizeof(uint32_t);
  file.words.file.reset(create ? Z_CreateFile(path.c_str())
                               : Z_OpenFile(path.c_str(), readOnly ? kOpenRead : kOpenReadWrite));
  uint64_t size = 0;
  if (!file.words.file || !Z_GetOpenFileSize(file.words.file.get(), &size)) return false;
  // A partial word at the end is not counted: 10 bytes give 2 words.
  file.storedCount = static_cast<uint32_t>(std::min<uint64_t>(size / sizeof(uint32_t), UINT32_MAX));
  return true;
}

[[nodiscard]] bool ReadIDWord(IDWordFile& file, uint32_t id, uint32_t& word) {
  const uint32_t* changed = FindChangedEntry(file.words, id);
  word = changed ? *changed : 0;
  // A waiting change to 0 hides the stored word too, so the pointer is tested, not the word.
  if (changed || id == 0 || id > file.storedCount) return true;

  ByteSpan bytes;
  if (!ReadStoredEntry(file.words, id, bytes)) return false;
  word = ByteReader(bytes).Read<uint32_t>();
  return true;
}

[[nodiscard]] bool FlushIDWordFile(IDWordFile& file) {
  if (file.busy) return false;
  if (file.words.changes.empty()) return true;
  file.busy = true;
  // Taken before the write, while the changes it is reckoned from still wait.
  const uint32_t count = HighestWordID(file);
  if (!WriteBackEntries(file.words, [](uint32_t word, uint8_t* bytes) { StoreLE<uint32_t>(bytes, word); }))
    return false;
  file.storedCount = count;
  file.busy = false;
  return true;
}

}  // namespace qmv
