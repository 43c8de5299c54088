#include "index/handle/index_undo.h"

#include <qmvkernel/errors.h>
#include <zunkit/token.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/settings.h"
#include "foundation/writer_hold.h"
#include "index/handle/index_header.h"
#include "kit/bytes.h"
#include "kit/files.h"
#include "kit/fork_aware.h"

namespace qmv {
namespace {

constexpr char kUndoSuffix[] = ".UNDO";
constexpr std::array<uint8_t, 8> kUndoMagic = {'Z', 'K', 'U', 'N', 'D', 'O', '2', 0};
constexpr size_t kUndoHeadSize = kUndoMagic.size() + sizeof(uint64_t);
constexpr uint64_t kUndoBlock = 1024;
constexpr uint64_t kUndoSizeRecord = UINT64_MAX;
constexpr uint64_t kCutFromOffset = UINT64_MAX;  // The count that a guard is given for a cut.
constexpr size_t kRecordHeadSize = 13, kRecordSumSize = 4;
constexpr uint64_t kCountsWithOwner = uint64_t{1} << 56, kStampBits = kCountsWithOwner - 1;
constexpr uint64_t kFnvBasis = 14695981039346656037ULL, kFnvPrime = 1099511628211ULL;
constexpr int kSumFold = 32;
// What the records of an edit of a few dozen pages fill. Records wait in memory up to this much and then go on to the
// file, so that a commit which copies megabytes of old blocks before its sync keeps no more than this of them.
constexpr size_t kPendingRoom = 64 * kUndoBlock;

// FNV-1a over little-endian words of 8 bytes, then over the bytes that are left, folded to 32 bits: a record's sum
// costs a multiplication every 8 bytes. Records of an earlier change that a cut which failed left behind fail the sum
// of a later one, which begins with its change.
uint32_t RecordSum(uint64_t changeId, ByteSpan bytes) {
  uint64_t sum = (kFnvBasis ^ changeId) * kFnvPrime;
  size_t at = 0;
  for (; bytes.size() - at >= sizeof(uint64_t); at += sizeof(uint64_t))
    sum = (sum ^ LoadLE<uint64_t>(&bytes[at])) * kFnvPrime;
  for (; at < bytes.size(); ++at) sum = (sum ^ bytes[at]) * kFnvPrime;
  return static_cast<uint32_t>(sum ^ (sum >> kSumFold));
}

// A rollback syncs as the writers' saves do.
int IndexFlushMode() { return Settings().flushIndexToDisk != 0 ? kFlushToDisk : kFlushToSystem; }

// The key file's modification stamp, which every save of its header advances.
[[nodiscard]] bool ReadChangeId(HZFILE keys, uint64_t& changeId) {
  uint8_t stamp[sizeof(uint64_t)] = {};
  if (!ReadExactAt(keys, kIndexStampOffset, std::span(stamp).first(kPackedDateSize))) return false;
  changeId = LoadLE<uint64_t>(stamp);
  return true;
}

// The undo files in which this process's writers have a change under way, which is never taken back.
struct OpenUndoFiles {
  std::mutex lock;
  std::vector<HZFILE> files;
};

void ForgetUndosInForkedChild();

// Never destroyed: handles may close while the process ends.
OpenUndoFiles& OpenUndos() {
  static OpenUndoFiles* const open = MakeForkAware<OpenUndoFiles>(nullptr, nullptr, ForgetUndosInForkedChild);
  return *open;
}

// A child of fork() is another process, in which no writer has a change under way: one that its parent leaves half
// done is for it to take back, as for any other process. The lock is held across calls into the file layer, whose own
// fork handlers may run before this one, so it is not taken across the fork; the child makes the list anew in its
// place, without the parent's entries or a hold of the lock by one of the parent's threads.
void ForgetUndosInForkedChild() { std::construct_at(&OpenUndos()); }

void ForgetUndoFile(HZFILE file) {
  OpenUndoFiles& open = OpenUndos();
  const std::lock_guard guard(open.lock);
  std::erase(open.files, file);
}

// The file is kept open from one change to the next; it holds no change until its head is written. One that is there
// holds none: a writer takes back a change left behind as it opens the index.
[[nodiscard]] bool OpenUndoFile(IndexUndo& undo) {
  FilePtr file;
  {
    const ErrorLock quiet;
    file.reset(Z_OpenFile(undo.path.c_str(), kOpenReadWrite));
  }
  const bool made = !file;
  if (made) file.reset(Z_CreateFile(undo.path.c_str()));
  if (!file) return false;
  undo.file = std::move(file);
  undo.length = 0;
  // Its name must reach the disk before any block that it guards does.
  return !made || !undo.flushMode || Z_SyncFolderOf(undo.path.c_str());
}

// From before the head of a change is written until it is zeroed again, the file is known as open here and marked for
// other processes, under the registry's lock that a rollback of this process holds: no rollback takes the change for
// one left behind. Between changes it is neither, so that a change that another process's writer left half done in
// the same file is taken back though this handle keeps it open.
void ClaimUndoFile(IndexUndo& undo) {
  OpenUndoFiles& open = OpenUndos();
  const std::lock_guard guard(open.lock);
  Z_MarkFileChangesNow(undo.file.get());
  open.files.push_back(undo.file.get());
}

void ReleaseUndoFile(IndexUndo& undo) {
  ForgetUndoFile(undo.file.get());
  Z_SealFileChanges(undo.file.get());
}

[[nodiscard]] bool HoldsChange(const IndexUndo& undo) { return undo.length != 0 || !undo.pending.empty(); }

// The records pending go to the file, where they wait for SendPending as the file layer's buffer holds them.
[[nodiscard]] bool WritePending(IndexUndo& undo) {
  if (undo.pending.empty()) return true;
  if (!WriteAllAt(undo.file.get(), undo.length, undo.pending)) return false;
  undo.length += undo.pending.size();
  undo.pending.clear();
  undo.unsent = true;
  return true;
}

// The records of the change so far reach the system, and with syncs asked the disk.
[[nodiscard]] bool SendPending(IndexUndo& undo) {
  if (!WritePending(undo)) return false;
  if (!undo.unsent) return true;
  if (!Z_FlushFile(undo.file.get(), undo.flushMode)) return false;
  undo.unsent = false;
  return true;
}

// Room for a record of `length` bytes at the end of those pending, whose bytes the caller fills before EndRecord.
[[nodiscard]] bool BeginRecord(IndexUndo& undo, UndoPart part, uint64_t offset, size_t length, size_t& start) {
  if (!undo.file && !OpenUndoFile(undo)) return false;
  if (!HoldsChange(undo)) {
    ClaimUndoFile(undo);
    undo.pending.reserve(kPendingRoom);
    AppendBytes(undo.pending, kUndoMagic);
    AppendLE<uint64_t>(undo.pending, undo.changeId);
  }
  if (undo.pending.size() >= kPendingRoom && !WritePending(undo)) return false;
  start = undo.pending.size();
  AppendLE<uint8_t>(undo.pending, static_cast<uint8_t>(part));
  AppendLE<uint64_t>(undo.pending, offset);
  AppendLE<uint32_t>(undo.pending, static_cast<uint32_t>(length));
  undo.pending.resize(undo.pending.size() + length);
  return true;
}

void EndRecord(IndexUndo& undo, size_t start) {
  AppendLE<uint32_t>(undo.pending, RecordSum(undo.changeId, ByteSpan(undo.pending).subspan(start)));
}

std::span<uint8_t> RecordBytes(IndexUndo& undo, size_t start) {
  return std::span(undo.pending).subspan(start + kRecordHeadSize);
}

[[nodiscard]] bool AppendRecord(IndexUndo& undo, UndoPart part, uint64_t offset, ByteSpan bytes) {
  size_t start = 0;
  if (!BeginRecord(undo, part, offset, bytes.size(), start)) return false;
  if (!bytes.empty()) std::memcpy(RecordBytes(undo, start).data(), bytes.data(), bytes.size());
  EndRecord(undo, start);
  return true;
}

// Before a save writes, its files are read through their own handles. A guard cannot use the handle that it guards,
// which is writing, so it reads through a handle of its own, made at its first need.
[[nodiscard]] bool ReadOldBytes(IndexUndo& undo, UndoTarget& target, uint64_t offset, std::span<uint8_t> bytes) {
  if (!undo.inGuard) return ReadExactAt(target.file, offset, bytes);
  if (!target.source) target.source.reset(Z_OpenFile(Z_GetFileName(target.file), kOpenRead));
  return target.source && ReadExactAt(target.source.get(), offset, bytes);
}

// The first record of a part is its old size.
[[nodiscard]] bool RecordSize(IndexUndo& undo, UndoPart part, UndoTarget& target) {
  if (target.sized) return true;
  uint8_t size[sizeof(uint64_t)];
  StoreLE<uint64_t>(size, target.oldSize);
  if (!AppendRecord(undo, part, kUndoSizeRecord, size)) return false;
  target.sized = true;
  return true;
}

// Queues the old bytes of the blocks that [offset, end) touches and that are not copied yet.
[[nodiscard]] bool CopyOldBlocks(IndexUndo& undo, UndoPart part, uint64_t offset, uint64_t end) {
  UndoTarget& target = undo.targets[static_cast<size_t>(part)];
  end = std::min(end, target.oldSize);
  if (offset >= end && target.sized) return true;
  if (!RecordSize(undo, part, target)) return false;
  for (uint64_t block = offset / kUndoBlock * kUndoBlock; block < end; block += kUndoBlock) {
    if (!target.copied.insert(block).second) continue;
    size_t start = 0;
    if (!BeginRecord(undo, part, block, std::min(kUndoBlock, target.oldSize - block), start)) return false;
    if (!ReadOldBytes(undo, target, block, RecordBytes(undo, start))) {
      undo.pending.resize(start);
      return false;
    }
    EndRecord(undo, start);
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
  undo.inGuard = true;
  const bool copied = CopyOldBlocks(undo, kPart, offset, end);
  undo.inGuard = false;
  return (copied && SendPending(undo)) || Refuse(undo, kPart);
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

// The whole records of the change, up to the first that a kill cut short.
std::vector<UndoRecord> ReadUndoRecords(ByteSpan contents, uint64_t changeId) {
  std::vector<UndoRecord> records;
  for (size_t at = kUndoHeadSize; contents.size() - at >= kRecordHeadSize + kRecordSumSize;) {
    const uint8_t part = contents[at];
    const uint32_t length = LoadLE<uint32_t>(&contents[at + 9]);
    if (part >= kUndoParts || length > contents.size() - at - kRecordHeadSize - kRecordSumSize) break;
    const size_t summed = kRecordHeadSize + length;
    if (LoadLE<uint32_t>(&contents[at + summed]) != RecordSum(changeId, contents.subspan(at, summed))) break;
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
  return Z_FlushFile(file.get(), IndexFlushMode()) && CloseWrittenFile(file);
}

// The change of the undo file, unless the header of the key file at which it counts has been written since it began,
// or the file holds none.
[[nodiscard]] std::optional<uint64_t> ChangeToTakeBack(ByteSpan contents, const std::string& keyPath,
                                                       const std::string& ownerKeyPath) {
  if (contents.size() < kUndoHeadSize || !std::ranges::equal(contents.first(kUndoMagic.size()), kUndoMagic))
    return std::nullopt;
  const uint64_t changeId = LoadLE<uint64_t>(&contents[kUndoMagic.size()]);
  const std::string& countsAt = (changeId & kCountsWithOwner) != 0 ? ownerKeyPath : keyPath;
  const ErrorLock quiet;
  const FilePtr keys(Z_OpenFile(countsAt.c_str(), kOpenRead));
  uint64_t stamp = 0;
  if (keys && ReadChangeId(keys.get(), stamp) && stamp != (changeId & kStampBits)) return std::nullopt;
  return changeId;
}

struct UndoPaths {
  std::string undo, keys, postings, ownerKeys;
};

// Blocks first, then the cuts: a size record comes first in the file, but a cut must not precede the blocks below it.
[[nodiscard]] bool RollBack(const UndoPaths& paths) {
  const std::string &undoPath = paths.undo, &keyPath = paths.keys, &postingsPath = paths.postings;
  ByteVector contents;
  if (!ReadWholeFile(undoPath.c_str(), contents)) return false;
  const std::optional<uint64_t> change = ChangeToTakeBack(contents, keyPath, paths.ownerKeys);
  std::vector<UndoRecord> records = change ? ReadUndoRecords(contents, *change) : std::vector<UndoRecord>{};
  std::ranges::stable_partition(records, [](const UndoRecord& record) { return record.offset != kUndoSizeRecord; });
  if (!RestoreFile(keyPath, records, UndoPart::kKeys) || !RestoreFile(postingsPath, records, UndoPart::kPostings))
    return false;
  // The blocks that went back restored the key file's stamp too: until the undo file is empty on disk, it would take
  // them back again.
  const FilePtr undo(Z_OpenFile(undoPath.c_str(), kOpenReadWrite));
  return undo && Z_TruncateFile(undo.get(), 0) && (records.empty() || Z_FlushFile(undo.get(), IndexFlushMode()));
}

// The undo file at `path`, if it begins with the mark of a change; null for none, or with `failed` set when it could
// not be read. A file shorter than the mark holds none, though it was longer a moment before: a writer of another
// process that ends its change cuts the file to nothing while others look at it.
FilePtr OpenMarkedUndo(const std::string& path, bool& failed) {
  FilePtr file;
  {
    const ErrorLock quiet;
    file.reset(Z_OpenFile(path.c_str(), kOpenRead));
    if (!file) return nullptr;
  }
  std::array<uint8_t, kUndoMagic.size()> magic{};
  const size_t got = Z_ReadFileAt(file.get(), 0, magic.data(), magic.size(), 0);
  failed = got < magic.size() && Z_FileError(file.get());
  if (got < magic.size() || magic != kUndoMagic) file.reset();
  return file;
}

// Whether an undo file that holds a change lies at `path`, which no writer has open, this process's or another's.
// With the registry's lock held.
[[nodiscard]] bool IsUndoLeftBehind(const OpenUndoFiles& open, const std::string& path, bool& failed) {
  const FilePtr file = OpenMarkedUndo(path, failed);
  return file && std::ranges::none_of(open.files, [&](HZFILE held) { return Z_IsFileAt(held, path.c_str()); }) &&
         !Z_IsFileChangedElsewhere(file.get());
}

// An empty file tells every opening that no change is under way by its size alone. Should the cut fail or not reach the
// disk, the key file's header that did tells the file stale all the same.
[[nodiscard]] bool EmptyUndoFile(IndexUndo& undo) { return Z_TruncateFile(undo.file.get(), 0); }

// Whether anything lies at `path`: one look at its size by the name, so that an opening with nothing to take back opens
// no file of it. One whose size cannot be read is passed over, as one that cannot be opened is. The answer does not
// depend on the last error, which a caller that cleans up after a failure holds locked.
[[nodiscard]] bool UndoFileHoldsAny(const std::string& path) {
  const ErrorLock quiet;
  uint64_t size = 0;
  return Z_GetFileSize(path.c_str(), &size) && size != 0;
}

}  // namespace

// The file stays, empty, for the next change; or holding a change that failed, for the next writer.
IndexUndo::~IndexUndo() { CloseUndoFile(*this); }

std::string UndoPathOf(const std::string& keyFilePath) { return keyFilePath + kUndoSuffix; }

[[nodiscard]] bool BeginIndexUndo(IndexUndo& undo, HZFILE keys, HZFILE postings, int flushMode, HZFILE countsAt) {
  if (undo.guarding) return true;
  if (undo.failed) return Refuse(undo, UndoPart::kKeys);
  undo.path = UndoPathOf(Z_GetFileName(keys));
  undo.flushMode = flushMode;
  if (!ReadChangeId(countsAt, undo.changeId)) return false;
  if (countsAt != keys) undo.changeId |= kCountsWithOwner;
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

[[nodiscard]] bool PreserveBlock(IndexUndo& undo, UndoPart part, uint64_t offset, ByteSpan old) {
  UndoTarget& target = undo.targets[static_cast<size_t>(part)];
  if (!undo.guarding || !target.file || offset >= target.oldSize) return true;
  if (old.size() != std::min(kUndoBlock, target.oldSize - offset)) {
    const UndoRange block = {offset, old.size()};
    return PreserveRanges(undo, part, std::span(&block, 1));
  }
  if (target.copied.contains(offset)) return true;
  if (!RecordSize(undo, part, target) || !AppendRecord(undo, part, offset, old)) return Refuse(undo, part);
  target.copied.insert(offset);
  return true;
}

[[nodiscard]] bool SyncIndexUndo(IndexUndo& undo) { return SendPending(undo) || Refuse(undo, UndoPart::kKeys); }

[[nodiscard]] bool FinishIndexUndo(IndexUndo& undo) {
  LiftGuards(undo);
  if (!HoldsChange(undo)) return true;
  // Records that never reached the file guard no byte that was overwritten.
  const bool written = undo.length != 0;
  undo.length = 0;
  undo.pending.clear();
  undo.unsent = false;
  const bool emptied = !written || EmptyUndoFile(undo);
  ReleaseUndoFile(undo);
  return emptied || Refuse(undo, UndoPart::kKeys);
}

void AbandonIndexUndo(IndexUndo& undo) {
  undo.failed = true;
  CloseUndoFile(undo);
}

[[nodiscard]] bool SettleIndexUndo(uint32_t database, const std::string& keyFilePath,
                                   const std::string& postingsFilePath, const std::string& ownerKeyFilePath) {
  const std::string undoPath = UndoPathOf(keyFilePath);
  bool failed = false;
  if (!UndoFileHoldsAny(undoPath) || !OpenMarkedUndo(undoPath, failed)) return !failed;
  OpenUndoFiles& open = OpenUndos();
  {
    const std::lock_guard guard(open.lock);
    if (!IsUndoLeftBehind(open, undoPath, failed)) return !failed;
  }
  const OtherWritersHold writers(database);
  if (!writers) return false;
  // This process's writers share the process lock: its registry keeps their changes out of the rollback.
  const std::lock_guard guard(open.lock);
  if (!IsUndoLeftBehind(open, undoPath, failed)) return !failed;
  return RollBack({.undo = undoPath, .keys = keyFilePath, .postings = postingsFilePath, .ownerKeys = ownerKeyFilePath});
}

}  // namespace qmv
