/*
 * Reads, writes and deletes the list of gone record identifiers, and collects them from the record
 * index. Opening takes in the header alone; ReadFilterUpTo then pulls in blocks, which
 * FillFilterBuffer and TakeWord turn into `runs`, until they reach the identifier asked for. The
 * parse state lives in FilterFile, so a run may begin in one block and end in the next.
 */
#include "storage/ids/filter_file.h"

#include <algorithm>

#include "foundation/errors.h"
#include "kit/failure.h"

namespace qmv {
namespace {

constexpr uint32_t kMarker = 0xFFFFFFFF;
constexpr size_t kHeaderSize = 20;
constexpr size_t kBlockSize = 16384;
constexpr uint32_t kGenerationStep = 0x10000;
// The bits of a generation. With all of them set it would be an index's mark for "rebuild me".
constexpr uint32_t kGenerationBits = 0xFFFF0000;
static_assert((kGenerationBits & kFilterTurnBits) == 0 && (kGenerationBits | kFilterTurnBits) == UINT32_MAX);

// Returns false for a word that is out of order.
[[nodiscard]] bool TakeWord(FilterFile& filter, uint32_t word) {
  IDRuns& runs = filter.runs;
  const bool endsRun = std::exchange(filter.runOpen, word == 0);
  // A 0 joins the word before it to the one after, so it cannot come first.
  if (word == 0) return !runs.empty();
  if (!runs.empty() && word < runs.back().last) return false;
  // Words 5, 0, 9 arrive as 5 to 5 and then 5 to 9, which AppendIDRun merges into one run.
  AppendIDRun(runs, {endsRun ? runs.back().last : word, word});
  return true;
}

[[nodiscard]] bool FillFilterBuffer(FilterFile& filter) {
  HZFILE file = filter.file.get();
  uint8_t block[kBlockSize];
  const size_t got = Z_ReadFileAt(file, filter.offset, block, sizeof block, 0);
  if (got == 0 && Z_FileError(file)) return false;

  // The offset moves on only after a sound block, so a damaged one fails each time it is reached.
  bool sound = got % sizeof(uint32_t) == 0;
  for (size_t at = 0; sound && at < got; at += sizeof(uint32_t)) sound = TakeWord(filter, LoadLE<uint32_t>(block + at));
  // A short block is the last. When the words fill their blocks exactly, one more read gets 0
  // bytes and ends the file here.
  const bool isLast = got < sizeof block;
  if (!sound || (isLast && filter.runOpen)) return FailOnFile(kErrDamagedFilter, file);
  filter.offset += got;
  filter.exhausted = isLast;
  return true;
}

[[nodiscard]] bool WriteRuns(HZFILE file, std::span<const IDRun> runs) {
  ByteVector words;
  for (const IDRun run : runs) {
    words.clear();
    AppendLE<uint32_t>(words, run.first);
    // Only three or more identifiers take the 0: 5 to 9 becomes 5, 0, 9, while 5 to 6 is two plain
    // words that merge again on reading.
    if (run.last - run.first > 1) AppendLE<uint32_t>(words, 0);
    if (run.last > run.first) AppendLE<uint32_t>(words, run.last);
    if (!WriteAll(file, words)) return false;
  }
  return true;
}

}  // namespace

std::string FilterPath(const ZKS_RecordIndex& index) {
  return MakeDBFileName(index.directory, index.databaseID, DBFileKind::kFilter, index.variant);
}

std::string FilterMapPath(const ZKS_RecordIndex& index) {
  return MakeDBFileName(index.directory, index.databaseID, DBFileKind::kRecordIndex, index.variant) + ".MAP";
}

[[nodiscard]] bool OpenFilterFile(const ZKS_RecordIndex& index, FilterFile& filter) {
  return OpenFilterFileAt(FilterPath(index), filter);
}

[[nodiscard]] bool OpenFilterFileAt(const std::string& path, FilterFile& filter) {
  filter = {};
  if (!Z_IsValidFileName(path.c_str())) return true;
  FilePtr file(Z_OpenFile(path.c_str(), kOpenRead));
  if (!file) return false;

  uint8_t bytes[kHeaderSize];
  // Too short for a header counts as no filter, unless the read itself failed. `exhausted` is
  // still set then, so ReadFilterUpTo never touches the null file.
  if (Z_ReadFileAt(file.get(), 0, bytes, sizeof bytes, 0) < sizeof bytes) return !Z_FileError(file.get());
  ByteReader reader(bytes);
  if (reader.Read<uint32_t>() != kMarker) return true;
  filter.header.version = reader.Read<float>();
  filter.header.generation = reader.Read<uint32_t>();
  filter.header.mapSpan.first = reader.Read<uint32_t>();
  filter.header.mapSpan.last = reader.Read<uint32_t>();
  filter.file = std::move(file);
  filter.offset = kHeaderSize;
  filter.exhausted = false;
  return true;
}

[[nodiscard]] bool ReadFilterUpTo(FilterFile& filter, uint32_t id) {
  while (!filter.exhausted && (filter.runs.empty() || filter.runs.back().last < id)) {
    if (!FillFilterBuffer(filter)) return false;
  }
  return true;
}

uint32_t NextFilterGeneration(uint32_t generation) {
  const uint32_t turns = generation & kFilterTurnBits;
  const uint32_t next = ((generation & kGenerationBits) + kGenerationStep) & kGenerationBits;
  if (next != 0 && next != kGenerationBits) return next | turns;
  // 0x00030002 is followed by 0x00040002, but 0xFFFE0000 by 0x00010001: the reserved 0xFFFF0000 is
  // skipped and a turn is counted. The turns stop at 0xFFFF, so they never spill into the
  // generation.
  return kGenerationStep | (generation == 0 ? 0 : std::min(turns + 1, kFilterTurnBits));
}

uint32_t StoredFilterGeneration(const std::string& path) {
  const ErrorLock lock;
  FilterFile filter;
  return OpenFilterFileAt(path, filter) ? filter.header.generation : 0;
}

void DeleteFilterFiles(const ZKS_RecordIndex& index) {
  // The filter goes first. Were the map to go first, ReadMapFile could fail to read it while the
  // filter still lay under its name, and would report an error.
  DeleteFileQuietly(FilterPath(index).c_str());
  DeleteFileQuietly(FilterMapPath(index).c_str());
}

[[nodiscard]] bool WriteFilterFile(const ZKS_RecordIndex& index, std::span<const IDRun> runs, uint32_t generation) {
  DeleteFilterFiles(index);
  if (runs.empty() && generation == 0) return true;
  const FilePtr file(Z_CreateFile(FilterPath(index).c_str()));
  if (!file) return false;
  ScopeExit discard([&] { Z_AutoDeleteFile(file.get()); });

  // Zeros hold the header's place while the runs are written, so a file left half done lacks the
  // marker and is read as no filter.
  constexpr uint8_t kNoHeader[kHeaderSize] = {};
  if (!WriteAll(file.get(), kNoHeader) || !WriteRuns(file.get(), runs)) return false;
  if (!WriteFilterHeader(file.get(), {.generation = generation != 0 ? generation : NextFilterGeneration(0)})) {
    return false;
  }
  discard.Dismiss();
  return true;
}

[[nodiscard]] bool WriteFilterHeader(HZFILE file, const FilterHeader& header) {
  // Order and widths must match what OpenFilterFileAt reads, and fill kHeaderSize exactly, since
  // the runs begin there.
  ByteVector bytes;
  AppendLE<uint32_t>(bytes, kMarker);
  AppendLE<float>(bytes, header.version);
  AppendLE<uint32_t>(bytes, header.generation);
  AppendLE<uint32_t>(bytes, header.mapSpan.first);
  AppendLE<uint32_t>(bytes, header.mapSpan.last);
  return WriteAllAt(file, 0, bytes) && FlushByOption(file);
}

[[nodiscard]] bool CollectGoneEntries(ZKS_RecordIndex& index, bool removedOnly, GoneEntries& gone) {
  for (uint32_t id = 1; id <= index.highestID; ++id) {
    const RecordState state = TestRecordEntry(index, id);
    if (state == kRecordUnreadable) return false;
    if (state == kRecordLive) continue;
    // Deleted entries are counted even with `removedOnly`, which just keeps them out of the runs.
    // The counts add to what `gone` holds, so it must come in fresh.
    if (state == kRecordDeleted) ++gone.deletedCount;
    if (state == kRecordRemoved && gone.removedCount++ == 0) gone.lowestRemovedID = id;
    if (state == kRecordRemoved || !removedOnly) AppendIDRun(gone.runs, {id, id});
  }
  return true;
}

}  // namespace qmv
