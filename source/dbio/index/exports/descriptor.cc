// Opening and closing a search descriptor.
#include "index/exports/descriptor.h"

#include <zunkit/charset.h>

#include "foundation/column_type.h"
#include "index/handle/weight_tables.h"
#include "index/search/index_search.h"
#include "kit/open_handles.h"

namespace qmv {
namespace {

// Leaves are too many to keep, but the pages above them serve every find.
constexpr int32_t kInnerPageBudget = 4 << 20;
constexpr size_t kPreviewBlockSize = 1 << 20;
// An opening reads past the cache, so it cannot tell a save of another process from damage of the files' own, which
// costs each try a whole opening: one that met damage is made once more.
constexpr int kMostOpeningsAfterDamage = 1;

bool GetColumn(uint32_t database, uint32_t column, ZKS_ColumnDict& dict) {
  return ZKF_GetColumnDict(database, column, nullptr, 0, &dict, nullptr);
}

void Describe(ZKS_INDEXDesc& desc, const ZKS_IndexHandle& index) {
  const IndexHeader& header = index.header;
  desc.columnID = index.column;
  desc.hasRootWeights = (header.flags & kIndexRootWeights) != 0;
  desc.highestRecordID = header.recordMark;
  desc.liveRecords = header.recordMark - header.goneRecords;
  if (header.kind == IndexKind::kDocument) {
    desc.isDocumentIndex = 1;
    desc.hasLevels = index.postings->frame.level;
    desc.frameStructure = static_cast<uint8_t>(index.postings->frame.structure);
  }
  const ListFormat format = GetListFormat(index);
  if (format.HasPositions() && format.frameCode != kFrameAuxiliary) desc.frameCode = format.frameCode;
  const WeightTables tables = GetWeightTables(index);
  desc.plainWeights = tables.plain;
  desc.scaledWeights = tables.scaled;
}

// An index that no writer has opened yet has no character set of its own.
[[nodiscard]] bool SettleCaseAndCharset(ZKS_IndexHandle& index, const int32_t* keepCase) {
  ZKS_DatabaseDict database{};
  const bool needsDefinition = !keepCase || index.tree.charset == kCharsetNone;
  if (needsDefinition && !ZKF_GetDatabaseDict(index.database, nullptr, nullptr, &database)) return false;
  if (index.tree.charset == kCharsetNone) index.tree.charset = database.charset;
  index.caseSensitive = keepCase ? *keepCase != 0 : database.wordParse.keepCase != 0;
  return true;
}

[[nodiscard]] bool OpenForSearch(ZKS_INDEXDesc& desc, uint32_t database, uint32_t column, std::string_view path,
                                 const int32_t* keepCase) {
  ZKS_ColumnDict dict{};
  const bool byDefinition = path.empty();
  if (byDefinition && !GetColumn(database, column, dict)) return false;
  const std::string_view directory = byDefinition ? FieldText(dict.indexPath) : path;
  IndexPtr index = OpenIndexForSearch(database, column, directory);
  if (!index && FailedOnDamage()) WaitForSavesOfIndex(database, column, directory);
  if (!index) return false;

  const bool wantsDecimals = !byDefinition && desc.numberFormat < 0 && index->header.keyType == IndexKeyType::kNumber;
  if (wantsDecimals && !GetColumn(database, column, dict)) return false;
  if (byDefinition || wantsDecimals) desc.numberFormat = NumberTypeOf(dict.widthCode).decimals;
  if (!SettleCaseAndCharset(*index, keepCase)) return false;

  index->tree.cacheBudget = kInnerPageBudget;
  index->tree.minCachedLevel = 1;
  Describe(desc, *index);
  desc.handle = index.release();
  return true;
}

void ReadThrough(HZFILE file, std::span<uint8_t> block) {
  uint64_t offset = 0;
  while (Z_ReadFileAt(file, offset, block.data(), block.size(), 0) == block.size()) offset += block.size();
}

void ForgetTreeFailures(ZKS_IndexHandle& index) {
  index.tree.failed = false;
  if (index.aux) index.aux->tree.failed = false;
}

}  // namespace

[[nodiscard]] ZKS_IndexHandle* BeginIndexCallAfterWrites(ZKS_INDEXDesc& desc, ZKS_IndexHandle& index) {
  bool changed = false;
  if (!FollowSearchCommits(index, changed)) return nullptr;
  if (changed) Describe(desc, index);
  return &index;
}

[[nodiscard]] bool BeginCallAgain(ZKS_INDEXDesc& desc, ZKS_IndexHandle& index) {
  if (!FollowCommitBehindDamage(index)) return false;
  ForgetTreeFailures(index);
  Describe(desc, index);
  return true;
}

}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD ZKS_INDEXDesc* ZKF_OpenDBIndex(uint32_t database, uint32_t column, const char* path,
                                             const int32_t* keepCase, int32_t numberFormat) {
  if (database == 0) return RefuseCall(IndexCall::kOpen, nullptr);
  MemPtr<ZKS_INDEXDesc> desc = AllocZeroed<ZKS_INDEXDesc>();
  if (!desc) return nullptr;
  desc->key = desc->keyBuffer;
  desc->isNull = column == 0;
  if (!desc->isNull) desc->numberFormat = numberFormat;
  // An opening amid another process's save may meet its pages before its headers, and reads them all anew when opened
  // again.
  const bool opened = Guarded(false, [&] {
    return desc->isNull ||
           CallPastOutsideCommits([&] { return OpenForSearch(*desc, database, column, TextOrEmpty(path), keepCase); },
                                  [] { return FailedOnDamage(); }, kMostOpeningsAfterDamage);
  });
  if (!opened) return nullptr;
  const bool noted = Guarded(false, [&] {
    OpenHandlesOf<ZKS_INDEXDesc>().Add(desc.get());
    return true;
  });
  if (noted) return desc.release();
  (void)CloseIndexHandle(static_cast<ZKS_IndexHandle*>(desc->handle));
  return nullptr;
}

void ZKF_PreviewDBIndex(ZKS_INDEXDesc* desc) {
  if (!desc || desc->isNull) return;
  Guarded([&] {
    const ZKS_IndexHandle* index = BeginIndexCall(*desc);
    if (!index) return;
    ByteVector block(kPreviewBlockSize);
    if (index->postings) ReadThrough(index->postings->handle(), block);
    ReadThrough(index->file.get(), block);
  });
}

void ZKF_CloseDBIndex(ZKS_INDEXDesc* desc) {
  if (!desc || !OpenHandlesOf<ZKS_INDEXDesc>().Remove(desc)) return;
  // A descriptor only reads, so its handle has no changes to save and its close cannot fail.
  (void)CloseIndexHandle(static_cast<ZKS_IndexHandle*>(desc->handle));
  Z_MemFree(desc);
}
