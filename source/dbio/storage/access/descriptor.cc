// Opening and closing data descriptors, choosing what they deliver, and their counts.

#include "storage/access/descriptor.h"

#include <zunkit/error.h>

#include "foundation/errors.h"
#include "kit/open_handles.h"
#include "storage/columns/column_image.h"

namespace qmv {
namespace {

constexpr uint32_t kMegabyte = 0x100000;
constexpr uint32_t kRawDatabaseType = 1;
constexpr int32_t kDefaultPreviewLength = -1;
constexpr uint16_t kFormatNotGiven = 0xFFFF;

// A megabyte and a quarter for each 64 of the configured memory.
uint32_t MaxImageLength() {
  constexpr uint32_t kMemoryPerStep = 64;
  constexpr uint32_t kMostSteps = 255;
  const ErrorLock noFailure;
  uint32_t memory = 0;
  if (!ZKF_GetConfigMemsize(&memory)) memory = 0;
  return std::clamp(memory / kMemoryPerStep, 1U, kMostSteps) * (kMegabyte + kMegabyte / 4);
}

void ResetControl(ZKS_DATACtrl& control) {
  control.skipAccessCheck = 1;
  control.previewLength = kDefaultPreviewLength;
  control.followUpdates = 0;
}

// Counted before the opening, so that a change found meanwhile is followed at the next call.
[[nodiscard]] DBStorePtr OpenStore(uint32_t databaseID, std::string_view directory, uint32_t charset,
                                   uint64_t& outsideChanges) {
  outsideChanges = Z_CountOutsideChanges();
  DBStorePtr store = OpenDBStore(databaseID, directory, true, FileVariant::kLive, charset);
  return store && ShareStoreReads(*store) ? std::move(store) : nullptr;
}

ZKS_DATADesc* OpenDescriptor(const ZKS_DatabaseDict& database) {
  auto desc = std::make_unique<DataDescriptor>();
  desc->store = OpenStore(database.dbId, FieldText(database.dataPath), database.charset, desc->outsideChangesSeen);
  if (!desc->store) return nullptr;
  if (!ZKF_GetFormatSuit(&desc->formats) && desc->formats.text.formatId == 0) return nullptr;

  desc->databaseID = database.dbId;
  desc->charset = database.charset;
  desc->referenceTime = database.wordParse.referenceTime;
  desc->focusHighestID = desc->focusLevel = UINT32_MAX;
  std::ranges::fill(desc->focusCounts, UINT32_MAX);
  desc->weightColumnID = database.weightColumn;
  desc->maxImageLength = MaxImageLength();
  desc->smallAddresses = (desc->store->index.header.flags & kIndexAddressLimit28) != 0;
  desc->columnCapacity = std::max<int32_t>(database.columnCount, 0);
  desc->raw = database.dbType == kRawDatabaseType;
  ResetControl(desc->control);
  OpenHandlesOf<ZKS_DATADesc>().Add(desc.get());
  return desc.release();
}

void NotePrintFormat(DataDescriptor& desc, uint32_t columnID, uint16_t format) {
  std::erase_if(desc.printFormats, [&](const ColumnPrintFormat& known) { return known.columnID == columnID; });
  if (format != 0 && format != kFormatNotGiven) desc.printFormats.push_back({columnID, format});
}

// Asks the host for what must be known of a selected column: its print format, and whether it still has an image.
[[nodiscard]] bool ExamineColumn(DataDescriptor& desc, uint32_t columnID, bool& imagesServe) {
  if (desc.raw && !imagesServe) return true;
  ZKS_ColumnDict definition{};
  const bool found = desc.raw ? ZKF_GetColumnDict(desc.databaseID, columnID, nullptr, 0, &definition, nullptr)
                              : ZKF_GetColumnFormat(desc.databaseID, columnID, nullptr, &definition, nullptr);
  if (!found) return false;
  if (!IsImageColumn(definition, desc.weightColumnID)) imagesServe = false;
  if (!desc.raw) NotePrintFormat(desc, columnID, definition.formatCode);
  return true;
}

RecordSource ChooseSource(const ColumnTable& imageColumns, std::span<const uint32_t> selected, int mode) {
  for (const uint32_t columnID : selected) {
    const ZKS_ColumnEntry* column = FindColumnEntry(imageColumns, columnID);
    if (!column || (mode == kDataPrinted && !ImageHasSection(*column))) return RecordSource::kRecordImage;
  }
  return mode == kDataPrinted  ? RecordSource::kColumnImageValues
         : mode > kDataPrinted ? RecordSource::kColumnImageAll
                               : RecordSource::kColumnImageSelected;
}

[[nodiscard]] bool SelectColumns(DataDescriptor& desc, std::span<const uint32_t> columnIDs, int mode) {
  ZKS_DBStore& store = *desc.store;
  bool imagesServe = desc.control.skipAccessCheck && (store.index.header.flags & kIndexHasImages);
  std::vector<uint32_t> selected;
  for (const uint32_t columnID : columnIDs) {
    if (selected.size() == desc.columnCapacity) break;
    const auto place = std::ranges::lower_bound(selected, columnID);
    // A 0 would read as the middle of a run.
    if (columnID != 0 && (place == selected.end() || *place != columnID)) selected.insert(place, columnID);
    if (!ExamineColumn(desc, columnID, imagesServe)) return false;
  }
  if (imagesServe && !selected.empty()) {
    if (!NeedColumnImageFile(store)) return false;
    desc.source = ChooseSource(store.images.columns, selected, mode);
  }
  desc.selected = std::move(selected);
  return true;
}

// The store opened again from the files that now lie under its names, with the columns and settings it was given.
[[nodiscard]] bool OpenDescriptorStoreAgain(DataDescriptor& desc) {
  uint64_t counted = 0;
  DBStorePtr store = OpenStore(desc.databaseID, desc.store->directory, desc.store->charset, counted);
  if (!store) return false;
  store->lastSet = std::move(desc.store->lastSet);  // The host may still read the last answer.
  desc.store = std::move(store);
  desc.goneFilter.reset();
  desc.links.reset();
  desc.smallAddresses = (desc.store->index.header.flags & kIndexAddressLimit28) != 0;
  desc.source = RecordSource::kRecordImage;
  const std::vector<uint32_t> selected = desc.selected;
  if (!SelectColumns(desc, selected, desc.mode)) return false;
  desc.outsideChangesSeen = counted;
  return true;
}

// What a read of record files that another process changes under it may meet, besides a short read.
constexpr int32_t kDamageCodes[] = {kErrDamagedChunk, kErrExtentSize,       kErrChunkTooLong, kErrReadPastEnd,
                                    kErrDecodeBytes,  kErrNoRecordPosition, kErrColumnTable,  kErrUnexpectedEnd};

}  // namespace

[[nodiscard]] bool ReopenDescriptorStore(DataDescriptor& desc) {
  // Files that another process put in the place of the store's are not its own: it keeps those it has, which nothing
  // of this process reads under another stamp.
  if (Z_IsFileDisplaced(desc.store->index.entries.file.get())) {
    desc.outsideChangesSeen = Z_CountOutsideChanges();
    return true;
  }
  return OpenDescriptorStoreAgain(desc);
}

[[gnu::cold]] [[nodiscard]] bool FollowChangeBehindDamage(DataDescriptor& desc) {
  if (!desc.store->sharesReads || std::ranges::find(kDamageCodes, Z_GetLastError()) == std::end(kDamageCodes))
    return false;
  const ErrorLock damage;  // Stays the error unless the read, made again, fails otherwise.
  // A change that has been committed since the store was read is met as a change under way would be, with nothing
  // left to wait for.
  if (IsStoreAmidChangeElsewhere(*desc.store)) {
    WaitForSavesOfStore(*desc.store);
  } else if (!IsStoreCommittedElsewhere(*desc.store)) {
    return false;
  }
  return OpenDescriptorStoreAgain(desc);
}

namespace {

// For the counts, which cannot fail: a descriptor that cannot follow answers as before, and tries again at its next
// call.
void FollowIfYouCan(DataDescriptor& desc) {
  const ErrorLock noFailure;
  (void)Guarded(false, [&] { return FollowOutsideChanges(desc); });
}

void ReadThrough(HZFILE file, ByteVector& buffer) {
  uint64_t offset = 0;
  while (file && Z_ReadFileAt(file, offset, buffer.data(), buffer.size(), 0) == buffer.size()) offset += buffer.size();
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD ZKS_DATADesc* ZKF_OpenDBData(const ZKS_DatabaseDict* definition, uint32_t databaseID) {
  return Guarded(nullptr, [&]() -> ZKS_DATADesc* {
    if (definition) return OpenDescriptor(*definition);
    ZKS_DatabaseDict fetched{};
    return ZKF_GetDatabaseDict(databaseID, nullptr, nullptr, &fetched) ? OpenDescriptor(fetched) : nullptr;
  });
}

void ZKF_CloseDBData(ZKS_DATADesc* desc) {
  if (desc && OpenHandlesOf<ZKS_DATADesc>().Remove(desc)) delete static_cast<DataDescriptor*>(desc);
}

ZKF_NODISCARD int ZKF_SetDBDataParams(ZKS_DATADesc* desc, const ZKS_DATACtrl* control, const uint32_t* columnIDs,
                                      int32_t count, int mode) {
  if (!desc) return 1;
  DataDescriptor& inside = Inside(desc);
  inside.raw = mode != kDataPrinted || !control;
  if (inside.raw) {
    ResetControl(inside.control);
  } else {
    inside.control = *control;
  }
  inside.source = RecordSource::kRecordImage;
  inside.mode = mode;
  const std::span<const uint32_t> selected(columnIDs, columnIDs ? std::max(count, 0) : 0);
  // Opening the column images may meet a change of another process half done, as a fetch may, and waits it out so too.
  return Guarded(false, [&] {
    return SelectColumns(inside, selected, mode) ||
           (FollowChangeBehindDamage(inside) && SelectColumns(inside, selected, mode));
  });
}

void ZKF_PreviewDBData(ZKS_DATADesc* desc) {
  if (!desc) return;
  Guarded([&] {
    ZKS_DBStore& store = *Inside(desc).store;
    ByteVector buffer(kMegabyte);
    if (Inside(desc).source != RecordSource::kRecordImage) {
      ReadThrough(store.images.headed.file.get(), buffer);
    } else if (NeedDataFile(store)) {
      ReadThrough(store.data.headed.file.get(), buffer);
    }
    ReadThrough(store.index.entries.file.get(), buffer);
  });
}

ZKF_NODISCARD uint32_t ZKF_HasDBDataDeleted(ZKS_DATADesc* desc, int detailed) {
  if (!desc) return 0;
  FollowIfYouCan(Inside(desc));
  const ZKS_RecordIndex& index = Inside(desc).store->index;
  if (!detailed) return HasDeletedEntries(index) && !(index.header.flags & kIndexDeletedMarked);
  return (HasDeletedEntries(index) ? kHasDeletedRecords : 0) | (HasRemovedEntries(index) ? kHasRemovedRecords : 0);
}

ZKF_NODISCARD uint32_t ZKF_GetDBDataMaxID(ZKS_DATADesc* desc) {
  if (!desc) return 0;
  FollowIfYouCan(Inside(desc));
  return Inside(desc).store->index.highestID;
}

ZKF_NODISCARD uint32_t ZKF_GetDBDataCount(ZKS_DATADesc* desc) {
  if (!desc) return 0;
  FollowIfYouCan(Inside(desc));
  return Inside(desc).store->index.liveCount;
}
