#include "storage/ids/record_index.h"

#include <algorithm>
#include <bit>

#include "foundation/errors.h"
#include "foundation/file_version.h"
#include "storage/ids/filter_file.h"
#include "storage/ids/link_map.h"
#include "storage/rebuild/swap_mark.h"

namespace qmv {
namespace {

constexpr uint32_t kHeaderSize = 44;
constexpr uint8_t kFirstPositionWidth = 5;
constexpr size_t kPositionOffset = sizeof(uint8_t) + sizeof(float);

constexpr float kVersionOfWideIDs = 6.0F;
constexpr float kVersionOfLongEntries = 6.1F;  // Entries hold more than status, weight and position.
constexpr uint32_t kOldIDLimit = 0x3FFFFFFF;
constexpr uint32_t kIDLimit = 0xFFFFFFF0;
constexpr float kNewRecordWeight = 1.0F;

// The form of the entries

struct EntryShape {
  uint8_t positionWidth;
  uint32_t flags;

  [[nodiscard]] bool HasImage() const { return flags & kIndexHasImages; }
  [[nodiscard]] bool HasExtraByte() const { return flags & kIndexHasExtraByte; }
  // A few bytes: the position's width byte, twice at most, and two more.
  uint32_t Width() const {
    return static_cast<uint32_t>(kPositionOffset + size_t{positionWidth} * (HasImage() ? 2 : 1) + HasExtraByte());
  }
};

EntryShape ShapeOf(const ZKS_RecordIndex& index) { return {index.positionWidth, index.header.flags}; }

ZKS_RecordEntry DecodeEntry(EntryShape shape, ByteSpan bytes) {
  const uint8_t* positions = bytes.data() + kPositionOffset;
  return {
      .position = Z_UntruncateLARGE(positions, shape.positionWidth),
      .imagePosition = shape.HasImage() ? Z_UntruncateLARGE(positions + shape.positionWidth, shape.positionWidth) : 0,
      .weight = LoadLE<float>(bytes.data() + 1),
      .status = bytes.front(),
      .extraByte = shape.HasExtraByte() ? bytes.back() : uint8_t{0}};
}

void EncodeEntry(EntryShape shape, const ZKS_RecordEntry& entry, uint8_t* bytes) {
  bytes[0] = entry.status;
  StoreLE<float>(bytes + 1, entry.weight);
  bytes += kPositionOffset;
  bytes += Z_TruncateLARGE(entry.position, bytes, shape.positionWidth);
  if (shape.HasImage()) bytes += Z_TruncateLARGE(entry.imagePosition, bytes, shape.positionWidth);
  if (shape.HasExtraByte()) *bytes = entry.extraByte;
}

// Brings the table and the version in line with the header's width and flags.
void ApplyShape(ZKS_RecordIndex& index) {
  const EntryShape shape = ShapeOf(index);
  index.entries.start = kHeaderSize;
  index.entries.width = shape.Width();
  InvalidateWindow(index.entries.window);
  if (shape.HasImage() || shape.HasExtraByte()) index.header.version = kVersionOfLongEntries;
}

ByteVector EncodeHeader(const ZKS_RecordIndex& index) {
  ByteVector bytes;
  bytes.reserve(kHeaderSize);
  AppendFileHeader(bytes, index.header);
  for (const uint32_t word :
       {uint32_t{index.positionWidth}, index.idLimit, index.lowestRemovedID, index.liveCount, index.highestID}) {
    AppendLE<uint32_t>(bytes, word);
  }
  return bytes;
}

std::string IndexPath(const ZKS_RecordIndex& index, FileVariant variant) {
  return MakeDBFileName(index.directory, index.databaseID, DBFileKind::kRecordIndex, variant);
}

[[nodiscard]] bool ReadEntryFromFile(ZKS_RecordIndex& index, uint32_t id, ZKS_RecordEntry& entry) {
  ByteSpan bytes;
  if (!ReadStoredEntry(index.entries, id, bytes)) return false;
  if (bytes.empty()) return FailWithMark(kErrNoSuchRecord, id);
  entry = DecodeEntry(ShapeOf(index), bytes);
  return true;
}

// Widening

// The copy holds what is committed, and nothing of the changes that wait.
[[nodiscard]] bool WriteWiderCopy(ZKS_RecordIndex& index, EntryShape wider, const std::string& path) {
  uint8_t header[kHeaderSize];
  FilePtr copy(Z_CreateFile(path.c_str()));
  if (!copy || !ReadExactAt(index.entries.file.get(), 0, header)) return false;
  header[kFileHeaderSize] = wider.positionWidth;
  if (!WriteAll(copy.get(), header)) return false;

  uint8_t bytes[decltype(index.entries)::kMaxWidth];
  for (uint32_t done = 0; done < index.storedHighestID; ++done) {
    ZKS_RecordEntry entry;
    if (!ReadEntryFromFile(index, done + 1, entry)) return false;
    EncodeEntry(wider, entry, bytes);
    if (!WriteAll(copy.get(), {bytes, wider.Width()})) return false;
  }
  return FlushByOption(copy.get()) && CloseWrittenFile(copy);
}

[[nodiscard]] bool WidenRecordPositions(ZKS_RecordIndex& index, uint8_t width) {
  const std::string path = IndexPath(index, index.variant);
  const std::string copyPath = IndexPath(index, FileVariant::kTemporary);
  // An index that is itself the temporary variant needs another name for its copy.
  const std::string freePath = copyPath == path ? copyPath + ".TMP" : copyPath;
  ScopeExit deleteCopy([&] { DeleteFileQuietly(freePath.c_str()); });
  TokenHold hold;
  if (!WriteWiderCopy(index, {width, index.header.flags}, freePath) || !HoldForCommit(index, hold)) return false;
  if (!Z_RenameFile(freePath.c_str(), path.c_str())) return false;
  deleteCopy.Dismiss();

  FilePtr file(Z_OpenFile(path.c_str(), kOpenReadWrite));
  if (!file) return false;
  index.entries.file = std::move(file);
  index.positionWidth = width;
  ApplyShape(index);
  return true;
}

// Changing

[[nodiscard]] bool PutEntry(ZKS_RecordIndex& index, uint32_t id, const ZKS_RecordEntry& entry) {
  index.busy = true;
  const uint64_t positions = entry.position | (ShapeOf(index).HasImage() ? entry.imagePosition : 0);
  const auto needed = static_cast<uint8_t>((std::bit_width(positions) + 7) / 8);
  if (needed > index.positionWidth && !WidenRecordPositions(index, needed)) return false;
  ChangeEntry(index.entries, id, entry);
  index.busy = false;
  return true;
}

uint32_t AllocRecordID(ZKS_RecordIndex& index) {
  // A new entry behind a gap would make the file hold zeros for all entries up to it.
  if (index.entriesMissing) {
    FailOnFile(kErrDamagedChunk, index.entries.file.get());
    return 0;
  }
  if (index.highestID < index.idLimit) return ++index.highestID;
  Fail(kErrIDLimit);
  return 0;
}

[[nodiscard]] bool IsKnownID(const ZKS_RecordIndex& index, uint32_t id) { return id != 0 && id <= index.highestID; }

[[nodiscard]] bool CheckReserved(const ZKS_RecordIndex& index, uint32_t id) {
  const ZKS_RecordEntry* entry = FindChangedEntry(index.entries, id);
  if (!entry) return FailWithMark(kErrNoSuchRecord, id);
  return (entry->reserved && entry->position == 0) || Fail(kErrIDNotReserved);
}

// A reserved entry has not been counted yet. A database left without a live record is reset, and a commit cut short
// between its entries and its header leaves the count low, so a count that falls to none is not believed: the flush
// rebuilds the filter, which counts the records again.
void CountGone(ZKS_RecordIndex& index, const ZKS_RecordEntry& before) {
  if (!before.gone() && !before.reserved) {
    ++index.takenOutCount;
    if (index.liveCount > 0 && --index.liveCount == 0) index.filterStale = true;
  }
  index.filterChanged = true;
}

// Flushing

[[nodiscard]] bool DropTrailingRemoved(ZKS_RecordIndex& index) {
  const auto& changes = index.entries.changes;
  if (std::ranges::none_of(changes, [](const auto& change) { return change.second.removed(); })) return true;
  for (; index.highestID > 0; --index.highestID) {
    ZKS_RecordEntry entry;
    if (!LocateRecordEntry(index, index.highestID, entry)) return false;
    if (!entry.removed()) break;
    index.entries.changes.erase(index.highestID);
    index.filterStale = true;
  }
  if (index.lowestRemovedID >= index.highestID) index.lowestRemovedID = 0;
  return true;
}

IDRuns ChangedGoneRuns(const ZKS_RecordIndex& index) {
  IDRuns runs;
  for (const auto& [id, entry] : index.entries.changes) {
    if (entry.gone()) AppendIDRun(runs, {id, id});
  }
  return runs;
}

// Writes the next generation from the current one and the runs that have gone since. Sets `generation` once that is
// known, for a rebuild to fall back on.
[[nodiscard]] bool MergeIntoFilter(const ZKS_RecordIndex& index, const IDRuns& gone, uint32_t& generation) {
  FilterFile previous;
  if (!OpenFilterFile(index, previous) || !previous.file) return false;
  generation = NextFilterGeneration(previous.header.generation);
  if (!ReadFilterUpTo(previous, UINT32_MAX)) return false;

  IDRuns all(previous.runs.size() + gone.size());
  std::ranges::merge(previous.runs, gone, all.begin(), {}, &IDRun::first, &IDRun::first);
  IDRuns joined;
  for (const IDRun run : all) AppendIDRun(joined, run);
  return WriteFilterFile(index, joined, generation);
}

// Where all fails there is no filter, which is slower but right; a stale one would not be. A filter written anew goes
// on from `previous`, the generation of the stale one.
void UpdateFilter(ZKS_RecordIndex& index, const IDRuns& gone, uint32_t previous) {
  ErrorLock lock;
  uint32_t generation = previous != 0 ? NextFilterGeneration(previous) : 0;
  const bool written = Guarded(false, [&] {
    return (!index.filterStale && MergeIntoFilter(index, gone, generation)) ||
           RebuildFilterFromIndex(index, generation);
  });
  if (!written) DeleteFilterFiles(index);
}

[[nodiscard]] bool WriteBackRecordEntries(ZKS_RecordIndex& index) {
  const bool filterDue = index.variant == FileVariant::kLive && (index.filterChanged || index.filterStale);
  const IDRuns gone = filterDue ? ChangedGoneRuns(index) : IDRuns();
  // Records that come back would stay hidden behind the old filter should the process end before the new one is
  // written. Without a filter readers ask the index, and a stale filter is rebuilt whole anyway.
  const bool rebuilt = filterDue && index.filterStale;
  const uint32_t previous = rebuilt ? StoredFilterGeneration(FilterPath(index)) : 0;
  if (rebuilt) DeleteFilterFiles(index);
  const EntryShape shape = ShapeOf(index);
  const auto encode = [&](const ZKS_RecordEntry& entry, uint8_t* bytes) { EncodeEntry(shape, entry, bytes); };
  if (!WriteBackEntries(index.entries, encode)) return false;
  if (filterDue) UpdateFilter(index, gone, previous);
  index.filterChanged = index.filterStale = false;
  return true;
}

[[nodiscard]] bool WriteHeader(ZKS_RecordIndex& index) {
  AdvanceTimeStamp(index.header.modified);
  if (index.lowestRemovedID == 0) index.header.flags &= ~kIndexHasRemoved;
  if (index.variant != FileVariant::kLive) index.header.version = std::max(index.header.version, kVersionOfWideIDs);

  HZFILE file = index.entries.file.get();
  if (!WriteAllAt(file, 0, EncodeHeader(index)) || !Z_FlushFile(file, kFlushToSystem)) return false;
  ++index.headerWrites;
  if (!FlushByOption(file)) return false;

  // Only now, when no header counts them any more, may the dropped entries go.
  if (std::exchange(index.storedHighestID, index.highestID) > index.highestID) {
    ErrorLock lock;
    (void)Z_TruncateFile(file,
                         EntryOffset(index.entries, index.highestID + 1));  // Entries past the count are not read.
    InvalidateWindow(index.entries.window);
  }
  index.headerChanged = false;
  return true;
}

// Versions

// Before the links of new versions reach their file, the header on disk says that old versions may still be live. Its
// other flags stay as they are until the header is written whole.
[[nodiscard]] bool NoteVersionsUnsettled(ZKS_RecordIndex& index) {
  index.header.flags |= kIndexVersionsUnsettled;
  HZFILE file = index.entries.file.get();
  uint8_t flags[sizeof(uint32_t)];
  if (!ReadExactAt(file, kFileFlagsOffset, flags)) return false;
  const uint32_t stored = LoadLE<uint32_t>(flags);
  if (stored & kIndexVersionsUnsettled) return true;
  StoreLE<uint32_t>(flags, stored | kIndexVersionsUnsettled);
  return WriteAllAt(file, kFileFlagsOffset, flags) && FlushByOption(file);
}

[[nodiscard]] bool IsLive(ZKS_RecordIndex& index, uint32_t id) {
  ErrorLock lock;
  return TestRecordEntry(index, id) == kRecordLive;
}

// An update commits the new versions of its records and deletes the old ones after. A kill between the two leaves both
// live: the old one goes. A version that was never committed is not live, so the one that it was to replace stays.
[[nodiscard]] bool DeleteSupersededVersions(ZKS_RecordIndex& index, ZKS_IDLinkMap& links) {
  return ForEachSupersededID(links, [&](uint32_t oldID, uint32_t newID) {
    return !(IsLive(index, oldID) && IsLive(index, newID)) || DeleteRecordEntry(index, oldID);
  });
}

// A kill before the commit also leaves links to versions that never were: they are undone.
[[nodiscard]] bool SettleVersions(ZKS_RecordIndex& index) {
  const IDLinkMapPtr links = OpenIDLinkMap(index.directory, index.databaseID, false);
  if (!links || !ForgetLinksAbove(*links, index.highestID) || !FlushIDLinkMap(*links)) return false;
  const bool deleted = DeleteSupersededVersions(index, *links);
  ChangeRecordIndexFlags(index, 0, kIndexVersionsUnsettled);
  return deleted && FlushRecordIndex(index);
}

// A reader meets the versions as the next writer will leave them: until a writer settles them, an old version whose
// new one was committed reads as deleted, so that it is neither fetched beside the new one nor deleted twice.
[[nodiscard]] bool ReadVersionsAsSettled(ZKS_RecordIndex& index) {
  const IDLinkMapPtr links = OpenIDLinkMap(index.directory, index.databaseID, true);
  return links && DeleteSupersededVersions(index, *links);
}

[[nodiscard]] bool HasUnsettledVersions(const ZKS_RecordIndex& index) {
  return index.variant == FileVariant::kLive && (index.header.flags & kIndexVersionsUnsettled);
}

// A writer's hold of the database may have met no file here, while a creation, a reset or the undoing of a swap made
// it anew, and so keep no other process's writer out of the file that it opens after, until its first change. The live
// index opened for writing holds the lock of the file that it has open itself: a hold that finds the file nests in the
// writer's, and one that found none is taken again once the file is there, waiting for the process that made it, whose
// file may not be the one opened meanwhile. A file system without locks holds nothing either way: there the file opened
// stands while it still lies under the name, and one that has gone meanwhile, as another creation or reset deletes it,
// is opened anew.
[[nodiscard]] bool OpenHeldIndexFile(ZKS_RecordIndex& index, const std::string& path) {
  FilePtr& file = index.entries.file;
  for (;;) {
    if (!index.lock.Take(path.c_str())) return false;
    const bool held = index.lock.HoldsSomething();
    if (file && !held && Z_IsFileAt(file.get(), path.c_str())) return true;
    file.reset(Z_OpenFile(path.c_str(), kOpenReadWrite));
    if (!file || held) return static_cast<bool>(file);
  }
}

[[nodiscard]] bool OpenIndexFile(ZKS_RecordIndex& index, bool readOnly) {
  const std::string path = IndexPath(index, index.variant);
  if (!readOnly && index.variant == FileVariant::kLive) return OpenHeldIndexFile(index, path);
  return OpenRecordFile(index.directory, index.databaseID, DBFileKind::kRecordIndex, index.variant, readOnly,
                        [&](const std::string& at) {
                          index.entries.file.reset(Z_OpenFile(at.c_str(), readOnly ? kOpenRead : kOpenReadWrite));
                          return static_cast<bool>(index.entries.file);
                        });
}

}  // namespace

[[nodiscard]] bool CreateRecordIndex(const std::string& path, const FileHeader& header) {
  ZKS_RecordIndex index;
  index.header = header;
  index.positionWidth = kFirstPositionWidth;
  return CreateFileWith(path, EncodeHeader(index));
}

[[nodiscard]] bool OpenRecordIndex(ZKS_RecordIndex& index, std::string_view directory, uint32_t databaseID,
                                   bool readOnly, FileVariant variant) {
  ZKS_RecordIndex opened;
  opened.directory = directory;
  opened.databaseID = databaseID;
  opened.variant = variant;
  index = {};
  if (!OpenIndexFile(opened, readOnly)) return false;
  HZFILE file = opened.entries.file.get();
  uint8_t header[kHeaderSize];
  if (!ReadFileHeader(file, header, opened.header)) return false;
  // The files beside it are opened later, and from the same folder whatever the working folder has become.
  opened.directory = OpenedFolderOf(file);

  ByteReader reader(ByteSpan(header).subspan(kFileHeaderSize));
  opened.positionWidth = static_cast<uint8_t>(reader.Read<uint32_t>());
  reader.Read<uint32_t>();
  opened.idLimit = opened.header.version < kVersionOfWideIDs ? kOldIDLimit : kIDLimit;
  opened.lowestRemovedID = reader.Read<uint32_t>();
  opened.liveCount = reader.Read<uint32_t>();
  opened.highestID = opened.storedHighestID = reader.Read<uint32_t>();
  if (opened.positionWidth == 0 || opened.positionWidth > sizeof(uint64_t) || opened.highestID > kIDLimit) {
    return FailOnFile(kErrDamagedChunk, file);
  }
  ApplyShape(opened);
  uint64_t size = 0;
  if (!Z_GetOpenFileSize(file, &size)) return false;
  opened.entriesMissing = size < EntryOffset(opened.entries, opened.highestID + 1);
  opened.readOnly = readOnly;
  if (HasUnsettledVersions(opened)) {
    if (readOnly) {
      if (!ReadVersionsAsSettled(opened)) return false;
    } else {
      // Readers of other processes may meet what the settling writes half done, as they may a commit's.
      Z_MarkFileChanges(file);
      if (!SettleVersions(opened)) return false;
      Z_SealFileChanges(file);
    }
  }
  index = std::move(opened);
  return true;
}

[[nodiscard]] bool FlushRecordIndex(ZKS_RecordIndex& index) {
  if (index.busy) return false;
  if (index.readOnly) return true;
  const bool linksNew = index.links && HasUnflushedLinks(*index.links);
  if (index.entries.changes.empty() && !index.headerChanged && !linksNew) return true;
  index.busy = true;
  TokenHold hold;
  if (!DropTrailingRemoved(index) || !HoldForCommit(index, hold)) return false;
  // However far this gets, the next opening for writing finds each old version that the new entries would leave live.
  if (linksNew && !(NoteVersionsUnsettled(index) && FlushIDLinkMap(*index.links))) return false;
  if (!WriteBackRecordEntries(index) || !WriteHeader(index)) return false;
  index.busy = false;
  return true;
}

void NoteVersionsSettled(ZKS_RecordIndex& index) {
  if (index.header.flags & kIndexVersionsUnsettled) ChangeRecordIndexFlags(index, 0, kIndexVersionsUnsettled);
}

void CloseRecordIndex(ZKS_RecordIndex& index) { index = {}; }

void ChangeRecordIndexFlags(ZKS_RecordIndex& index, uint32_t set, uint32_t clear) {
  index.header.flags = (index.header.flags & ~clear) | set;
  index.headerChanged = true;
  ApplyShape(index);
}

[[nodiscard]] bool HoldForCommit(const ZKS_RecordIndex& index, TokenHold& hold) {
  if (index.variant != FileVariant::kLive) return true;
  hold = TokenHold(TokenHold::Kind::kCommit, index.databaseID);
  return static_cast<bool>(hold);
}

[[nodiscard]] bool LocateRecordEntry(ZKS_RecordIndex& index, uint32_t id, ZKS_RecordEntry& entry) {
  if (!IsKnownID(index, id)) return FailWithMark(kErrNoSuchRecord, id);
  const ZKS_RecordEntry* changed = FindChangedEntry(index.entries, id);
  if (!changed) return ReadEntryFromFile(index, id, entry);
  entry = *changed;
  return true;
}

[[nodiscard]] bool GetRecordEntry(ZKS_RecordIndex& index, uint32_t id, ZKS_RecordEntry& entry) {
  if (!LocateRecordEntry(index, id, entry)) return false;
  if (entry.removed() || entry.position == 0) entry.position = entry.imagePosition = 0;
  return entry.position != 0 || entry.gone() || Fail(kErrNoRecordPosition);
}

RecordState TestRecordEntry(ZKS_RecordIndex& index, uint32_t id) {
  if (id > index.highestID) return kRecordRemoved;
  ZKS_RecordEntry entry;
  if (!LocateRecordEntry(index, id, entry)) return kRecordUnreadable;
  return entry.removed() ? kRecordRemoved : entry.gone() ? kRecordDeleted : kRecordLive;
}

[[nodiscard]] uint32_t ReserveRecordID(ZKS_RecordIndex& index, bool take) {
  if (!take) return index.highestID + 1;
  if (index.busy) return 0;
  index.busy = true;
  const uint32_t id = AllocRecordID(index);
  return id != 0 && PutEntry(index, id, {.reserved = true}) ? id : 0;
}

[[nodiscard]] uint32_t AppendRecordEntry(ZKS_RecordIndex& index, uint32_t id, uint64_t position, uint8_t status,
                                         uint64_t imagePosition) {
  if (index.busy) return 0;
  index.busy = true;
  if (id == 0) {
    id = AllocRecordID(index);
  } else if (!CheckReserved(index, id)) {
    return 0;
  }
  if (id == 0 || !PutEntry(index, id, {position, imagePosition, kNewRecordWeight, status})) return 0;
  ++index.liveCount;
  return id;
}

[[nodiscard]] bool SetRecordEntry(ZKS_RecordIndex& index, uint32_t id, uint64_t position, uint8_t status,
                                  uint64_t imagePosition) {
  ZKS_RecordEntry entry;
  if (index.busy || !LocateRecordEntry(index, id, entry)) return false;
  return entry.gone() || PutEntry(index, id, {position, imagePosition, entry.weight, status, entry.extraByte});
}

[[nodiscard]] bool SetRecordWeight(ZKS_RecordIndex& index, uint32_t id, float weight) {
  ZKS_RecordEntry entry;
  if (index.busy || !LocateRecordEntry(index, id, entry)) return false;
  entry.weight = weight;
  return entry.gone() || PutEntry(index, id, entry);
}

[[nodiscard]] bool DeleteRecordEntry(ZKS_RecordIndex& index, uint32_t id) {
  if (index.busy) return false;
  if (!IsKnownID(index, id)) return true;
  ZKS_RecordEntry entry;
  if (!LocateRecordEntry(index, id, entry)) {
    if (Z_GetLastError() != kErrNoSuchRecord) return false;
    // A copy that is rebuilt from a file cut short writes the lost entry as deleted, so that the identifier stays
    // taken until the indexes have forgotten it.
    if (index.variant == FileVariant::kLive) return true;
    Z_ClearError();
    entry = {.weight = kNewRecordWeight};
  }
  if (entry.gone()) return true;

  CountGone(index, entry);
  index.header.flags = (index.header.flags & ~kIndexDeletedMarked) | kIndexHasDeleted;
  if (index.variant != FileVariant::kLive) entry.position = 0;
  entry.status |= kStatusDeleted;
  entry.reserved = false;
  return PutEntry(index, id, entry);
}

[[nodiscard]] bool RemoveRecordEntry(ZKS_RecordIndex& index, uint32_t id) {
  if (index.busy) return false;
  if (!IsKnownID(index, id)) return true;
  ZKS_RecordEntry entry;
  if (!LocateRecordEntry(index, id, entry)) return Z_GetLastError() == kErrNoSuchRecord;
  if (entry.removed()) return true;

  CountGone(index, entry);
  index.header.flags |= kIndexHasRemoved;
  if (index.lowestRemovedID == 0 || id < index.lowestRemovedID) index.lowestRemovedID = id;
  entry.status = kStatusRemoved;
  entry.reserved = false;
  return PutEntry(index, id, entry);
}

[[nodiscard]] bool RecoverRecordEntry(ZKS_RecordIndex& index, uint32_t id) {
  ZKS_RecordEntry entry;
  if (index.busy || !LocateRecordEntry(index, id, entry)) return false;
  if (!entry.gone() || entry.removed() || entry.position == 0) return true;

  ++index.liveCount;
  index.filterStale = true;
  entry.status &= ~kStatusDeleted;
  return PutEntry(index, id, entry);
}

[[nodiscard]] bool RebuildFilterFromIndex(ZKS_RecordIndex& index, uint32_t generation) {
  GoneEntries gone;
  if (!CollectGoneEntries(index, false, gone)) return false;
  index.liveCount = index.highestID - gone.deletedCount - gone.removedCount;
  index.lowestRemovedID = gone.lowestRemovedID;
  const uint32_t flags = (gone.deletedCount ? kIndexHasDeleted : 0) | (gone.removedCount ? kIndexHasRemoved : 0);
  ChangeRecordIndexFlags(index, flags, kIndexHasDeleted | kIndexHasRemoved);
  return WriteFilterFile(index, gone.runs, generation);
}

}  // namespace qmv
