#include "index/handle/index_undo.h"

#include <qmvkernel/errors.h>
#include <zunkit/token.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/settings.h"
#include "foundation/writer_hold.h"
#include "kit/bytes.h"
#include "kit/files.h"

namespace qmv {
namespace {

constexpr char kUndoSuffix[] = ".UNDO";
constexpr std::array<uint8_t, 8> kUndoMagic = {'Z', 'K', 'U', 'N', 'D', 'O', '1', 0};
constexpr uint64_t kUndoBlock = 1024;
constexpr uint64_t kUndoSizeRecord = UINT64_MAX;
constexpr uint64_t kCutFromOffset = UINT64_MAX;  // The count that a guard is given for a cut.
constexpr size_t kRecordHeadSize = 13, kRecordSumSize = 4;
constexpr uint32_t kFnvBasis = 2166136261U, kFnvPrime = 16777619U;

uint32_t RecordSum(ByteSpan bytes) {
  uint32_t sum = kFnvBasis;
  for (const uint8_t byte : bytes) sum = (sum ^ byte) * kFnvPrime;
  return sum;
}

// The undo files that this process's writers have open: a change of this process under way is never taken back.
struct OpenUndoFiles {
  std::mutex lock;
  std::vector<HZFILE> files;
};

OpenUndoFiles& OpenUndos() {
  static OpenUndoFiles& open = *new OpenUndoFiles;  // Never destroyed: handles may close while the process ends.
  return open;
}

void ForgetUndoFile(HZFILE file) {
  OpenUndoFiles& open = OpenUndos();
  const std::lock_guard guard(open.lock);
  std::erase(open.files, file);
}

// The file is made and known as open under the registry's lock, which a rollback of this process holds, so that no
// rollback finds it made and not yet known.
[[nodiscard]] bool OpenUndoFile(IndexUndo& undo) {
  OpenUndoFiles& open = OpenUndos();
  const std::lock_guard guard(open.lock);
  // One at the name now is an empty one of a handle kept without its token, which must not delete this one at its
  // close: the file is made anew.
  DeleteFileQuietly(undo.path.c_str());
  FilePtr file(Z_CreateFile(undo.path.c_str()));
  if (!file) return false;
  Z_MarkFileChangesNow(file.get());
  open.files.push_back(file.get());
  undo.file = std::move(file);
  undo.length = 0;
  // Its name must reach the disk before any block that it guards does.
  return !undo.flushMode || Z_SyncFolderOf(undo.path.c_str());
}

[[nodiscard]] bool AppendToUndo(IndexUndo& undo, ByteSpan bytes) {
  if (!WriteAllAt(undo.file.get(), undo.length, bytes)) return false;
  undo.length += bytes.size();
  return true;
}

[[nodiscard]] bool AppendRecord(IndexUndo& undo, UndoPart part, uint64_t offset, ByteSpan bytes) {
  if (!undo.file && !OpenUndoFile(undo)) return false;
  if (undo.length == 0 && !AppendToUndo(undo, kUndoMagic)) return false;
  ByteVector record;
  record.reserve(kRecordHeadSize + bytes.size() + kRecordSumSize);
  AppendLE<uint8_t>(record, static_cast<uint8_t>(part));
  AppendLE<uint64_t>(record, offset);
  AppendLE<uint32_t>(record, static_cast<uint32_t>(bytes.size()));
  AppendBytes(record, bytes);
  AppendLE<uint32_t>(record, RecordSum(record));
  return AppendToUndo(undo, record);
}

// Before a save writes, its files are read through their own handles. A guard cannot use the handle that it guards,
// which is writing, so it reads through a handle of its own, made at its first need.
[[nodiscard]] bool ReadOldBytes(IndexUndo& undo, UndoTarget& target, uint64_t offset, std::span<uint8_t> bytes) {
  if (!undo.inGuard) return ReadExactAt(target.file, offset, bytes);
  if (!target.source) target.source.reset(Z_OpenFile(Z_GetFileName(target.file), kOpenRead));
  return target.source && ReadExactAt(target.source.get(), offset, bytes);
}

// Queues the old bytes of the blocks that [offset, end) touches and that are not copied yet.
[[nodiscard]] bool CopyOldBlocks(IndexUndo& undo, UndoPart part, uint64_t offset, uint64_t end) {
  UndoTarget& target = undo.targets[static_cast<size_t>(part)];
  end = std::min(end, target.oldSize);
  if (offset >= end && target.sized) return true;
  if (!target.sized) {
    uint8_t size[sizeof(uint64_t)];
    StoreLE<uint64_t>(size, target.oldSize);
    if (!AppendRecord(undo, part, kUndoSizeRecord, size)) return false;
    target.sized = true;
  }
  ByteVector old;
  for (uint64_t block = offset / kUndoBlock * kUndoBlock; block < end; block += kUndoBlock) {
    if (!target.copied.insert(block).second) continue;
    old.resize(std::min(kUndoBlock, target.oldSize - block));
    if (!ReadOldBytes(undo, target, block, old) || !AppendRecord(undo, part, block, old)) return false;
  }
  return true;
}

// A failure of the undo file is one of the file that it guards, and is told with that file's name.
[[nodiscard]] bool Refuse(IndexUndo& undo, UndoPart part) {
  undo.failed = true;
  const int32_t code = Z_GetLastError();
  return FailOnFile(code != 0 ? code : kErrFileCall, undo.targets[static_cast<size_t>(part)].file);
}

template <UndoPart kPart>
int GuardWrite(void* context, uint64_t offset, uint64_t count) {
  auto& undo = *static_cast<IndexUndo*>(context);
  if (undo.failed) return Refuse(undo, kPart);
  const uint64_t end = count == kCutFromOffset ? kCutFromOffset : offset + count;
  const uint64_t held = undo.length;
  undo.inGuard = true;
  const bool copied = CopyOldBlocks(undo, kPart, offset, end);
  undo.inGuard = false;
  if (!copied) return Refuse(undo, kPart);
  return undo.length == held || Z_FlushFile(undo.file.get(), undo.flushMode) || Refuse(undo, kPart);
}

// A guard's own handle of the file is kept from one change to the next while the file is the same.
[[nodiscard]] bool GuardTarget(IndexUndo& undo, UndoPart part, HZFILE file) {
  UndoTarget& target = undo.targets[static_cast<size_t>(part)];
  if (target.file != file) target = {.file = file};
  target.sized = false;
  target.copied.clear();
  if (!file) return true;
  if (!Z_GetOpenFileSize(file, &target.oldSize)) return false;
  Z_GuardFileWrites(file, part == UndoPart::kKeys ? GuardWrite<UndoPart::kKeys> : GuardWrite<UndoPart::kPostings>,
                    &undo);
  return true;
}

void LiftGuards(IndexUndo& undo) {
  for (const UndoTarget& target : undo.targets) {
    if (target.file) Z_GuardFileWrites(target.file, nullptr, nullptr);
  }
  undo.guarding = false;
}

void CloseUndoFile(IndexUndo& undo) {
  if (!undo.file) return;
  ForgetUndoFile(undo.file.get());
  undo.file.reset();
}

// Undo records

struct UndoRecord {
  UndoPart part;
  uint64_t offset;
  ByteSpan bytes;
};

// The whole records, up to the first that a kill cut short.
std::vector<UndoRecord> ReadUndoRecords(ByteSpan contents) {
  std::vector<UndoRecord> records;
  if (contents.size() < kUndoMagic.size() || !std::ranges::equal(contents.first(kUndoMagic.size()), kUndoMagic))
    return records;
  for (size_t at = kUndoMagic.size(); contents.size() - at >= kRecordHeadSize + kRecordSumSize;) {
    const uint8_t part = contents[at];
    const uint32_t length = LoadLE<uint32_t>(&contents[at + 9]);
    if (part >= kUndoParts || length > contents.size() - at - kRecordHeadSize - kRecordSumSize) break;
    const size_t summed = kRecordHeadSize + length;
    if (LoadLE<uint32_t>(&contents[at + summed]) != RecordSum(contents.subspan(at, summed))) break;
    records.push_back({static_cast<UndoPart>(part), LoadLE<uint64_t>(&contents[at + 1]),
                       contents.subspan(at + kRecordHeadSize, length)});
    at += summed + kRecordSumSize;
  }
  return records;
}

// A file that is not there was made by the change, or has gone with its index: nothing to take back.
[[nodiscard]] bool RestoreFile(const std::string& path, std::span<const UndoRecord> records, UndoPart part) {
  const auto ofPart = [&](const UndoRecord& record) { return record.part == part; };
  if (std::ranges::none_of(records, ofPart)) return true;
  FilePtr file;
  {
    const ErrorLock quiet;
    file.reset(Z_OpenFile(path.c_str(), kOpenReadWrite));
  }
  if (!file) return true;
  for (const UndoRecord& record : records) {
    if (!ofPart(record)) continue;
    const bool restored = record.offset == kUndoSizeRecord
                              ? record.bytes.size() == sizeof(uint64_t) &&
                                    Z_TruncateFile(file.get(), LoadLE<uint64_t>(record.bytes.data()))
                              : WriteAllAt(file.get(), record.offset, record.bytes);
    if (!restored) return false;
  }
  return Z_FlushFile(file.get(), Settings().flushIndexToDisk) && CloseWrittenFile(file);
}

// Blocks first, then the cuts: a size record comes first in the file, but a cut must not precede the blocks below it.
[[nodiscard]] bool RollBack(const std::string& undoPath, const std::string& keyPath, const std::string& postingsPath) {
  ByteVector contents;
  if (!ReadWholeFile(undoPath.c_str(), contents)) return false;
  std::vector<UndoRecord> records = ReadUndoRecords(contents);
  std::ranges::stable_partition(records, [](const UndoRecord& record) { return record.offset != kUndoSizeRecord; });
  if (!records.empty()) {
    if (!RestoreFile(keyPath, records, UndoPart::kKeys) || !RestoreFile(postingsPath, records, UndoPart::kPostings))
      return false;
    // Emptied, it takes nothing back, should its deletion fail or not reach the disk.
    const FilePtr undo(Z_OpenFile(undoPath.c_str(), kOpenReadWrite));
    if (!undo || !Z_TruncateFile(undo.get(), 0) || !Z_FlushFile(undo.get(), Settings().flushIndexToDisk)) return false;
  }
  DeleteFileQuietly(undoPath.c_str());
  return true;
}

// Whether an undo file lies at `path` that no writer has open, this process's or another's. With the registry's lock
// held.
[[nodiscard]] bool IsUndoLeftBehind(const OpenUndoFiles& open, const std::string& path) {
  FilePtr file;
  {
    const ErrorLock quiet;
    file.reset(Z_OpenFile(path.c_str(), kOpenRead));
  }
  return file && std::ranges::none_of(open.files, [&](HZFILE held) { return Z_IsFileAt(held, path.c_str()); }) &&
         !Z_IsFileChangedElsewhere(file.get());
}

}  // namespace

IndexUndo::~IndexUndo() {
  if (!file) return;
  // A writer of another process may have made the file anew while this handle was kept without its token.
  const bool holdsNothing = length == 0 && Z_IsFileAt(file.get(), path.c_str());
  CloseUndoFile(*this);
  if (holdsNothing) DeleteFileQuietly(path.c_str());
}

std::string UndoPathOf(const std::string& keyFilePath) { return keyFilePath + kUndoSuffix; }

[[nodiscard]] bool BeginIndexUndo(IndexUndo& undo, HZFILE keys, HZFILE postings, int flushMode) {
  if (undo.guarding) return true;
  if (undo.failed) return Refuse(undo, UndoPart::kKeys);
  undo.path = UndoPathOf(Z_GetFileName(keys));
  undo.flushMode = flushMode;
  undo.guarding = true;
  if (GuardTarget(undo, UndoPart::kKeys, keys) && GuardTarget(undo, UndoPart::kPostings, postings)) return true;
  LiftGuards(undo);
  return false;
}

[[nodiscard]] bool PreserveRanges(IndexUndo& undo, UndoPart part, std::span<const UndoRange> ranges) {
  if (!undo.guarding || !undo.targets[static_cast<size_t>(part)].file) return true;
  for (const UndoRange& range : ranges) {
    if (!CopyOldBlocks(undo, part, range.offset, range.offset + range.length)) return Refuse(undo, part);
  }
  return true;
}

[[nodiscard]] bool SyncIndexUndo(IndexUndo& undo) {
  return !undo.file || Z_FlushFile(undo.file.get(), undo.flushMode) || Refuse(undo, UndoPart::kKeys);
}

[[nodiscard]] bool FinishIndexUndo(IndexUndo& undo) {
  for (const UndoTarget& target : undo.targets) {
    if (target.file && !Z_FlushFile(target.file, kFlushToSystem)) {
      undo.failed = true;
      return false;
    }
  }
  if (undo.length != 0) {
    if (!Z_TruncateFile(undo.file.get(), 0) || !Z_FlushFile(undo.file.get(), undo.flushMode))
      return Refuse(undo, UndoPart::kKeys);
    undo.length = 0;
  }
  LiftGuards(undo);
  return true;
}

void AbandonIndexUndo(IndexUndo& undo) {
  undo.failed = true;
  CloseUndoFile(undo);
}

[[nodiscard]] bool SettleIndexUndo(uint32_t database, const std::string& keyFilePath,
                                   const std::string& postingsFilePath) {
  const std::string undoPath = UndoPathOf(keyFilePath);
  OpenUndoFiles& open = OpenUndos();
  {
    const std::lock_guard guard(open.lock);
    if (!IsUndoLeftBehind(open, undoPath)) return true;
  }
  const OtherWritersHold writers(database);
  if (!writers) return false;
  // This process's writers share the process lock: its registry keeps their changes out of the rollback.
  const std::lock_guard guard(open.lock);
  return !IsUndoLeftBehind(open, undoPath) || RollBack(undoPath, keyFilePath, postingsFilePath);
}

}  // namespace qmv
