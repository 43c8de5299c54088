// A file's array of fixed-width entries, one for each identifier from 1, with the changes that wait to be written.
// The record index, the version links and the mirror map are such tables.
#pragma once

#include <map>

#include "kit/files.h"
#include "kit/owned.h"
#include "storage/read_window.h"

namespace qmv {

template <typename Entry>
struct EntryTable {
  static constexpr size_t kMaxWidth = 32;

  FilePtr file;
  uint32_t start = 0;  // Where the entry of identifier 1 lies.
  uint32_t width = 0;
  std::map<uint32_t, Entry> changes;
  ReadWindow window;
  // The file reads through the process's read cache, where a jump costs no call to the system: it reads the one entry,
  // and copies no more than that out of the cache's page.
  bool readsShared = false;
};

template <typename Entry>
uint64_t EntryOffset(const EntryTable<Entry>& table, uint32_t id) {
  return table.start + uint64_t{id - 1} * table.width;
}

// Null when the entry has not changed since the last write-back.
template <typename Entry>
[[nodiscard]] const Entry* FindChangedEntry(const EntryTable<Entry>& table, uint32_t id) {
  const auto found = table.changes.find(id);
  return found == table.changes.end() ? nullptr : &found->second;
}

// Identifiers mostly come in ascending order, which costs no search.
template <typename Entry>
void ChangeEntry(EntryTable<Entry>& table, uint32_t id, const Entry& entry) {
  table.changes.insert_or_assign(table.changes.end(), id, entry);
}

template <typename Entry>
uint32_t HighestChangedID(const EntryTable<Entry>& table) {
  return table.changes.empty() ? 0 : table.changes.rbegin()->first;
}

// The memory that the changes take, the map's own included.
template <typename Entry>
uint64_t ChangedEntryBytes(const EntryTable<Entry>& table) {
  constexpr size_t kNodeOverhead = 5 * sizeof(void*);
  return table.changes.size() * (sizeof(Entry) + kNodeOverhead);
}

// The entry's bytes in the file; none when the file ends before them.
template <typename Entry>
[[nodiscard]] bool ReadStoredEntry(EntryTable<Entry>& table, uint32_t id, ByteSpan& bytes) {
  constexpr size_t kShortRead = 256;
  const size_t jump = table.readsShared ? table.width : kShortRead;
  if (!ReadThroughWindow(table.window, table.file.get(), EntryOffset(table, id), table.width, jump, bytes)) {
    return false;
  }
  bytes = bytes.first(bytes.size() < table.width ? 0 : table.width);
  return true;
}

// Hands the changes to the system in ascending order, and forgets them. `encode(entry, bytes)` fills an entry's bytes;
// the file's buffer makes one write of each run of neighbours. Entries skipped behind the file's end read as zeros.
template <typename Entry, typename Encode>
[[nodiscard]] bool WriteBackEntries(EntryTable<Entry>& table, Encode encode) {
  InvalidateWindow(table.window);
  uint8_t bytes[EntryTable<Entry>::kMaxWidth];
  for (const auto& [id, entry] : table.changes) {
    encode(entry, bytes);
    if (!WriteAllAt(table.file.get(), EntryOffset(table, id), {bytes, table.width})) return false;
  }
  if (!Z_FlushFile(table.file.get(), kFlushToSystem)) return false;
  table.changes.clear();
  return true;
}

}  // namespace qmv
