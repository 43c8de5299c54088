/*
 * Rewrites one key's postings as a new list, record by record from the highest down. ConvertList
 * checks each part, drops the filtered records and hands the others to Collect, which gathers them
 * in `collected` and has FlushConverterBlock store them when a size limit is reached.
 * FinishConverter then answers with the collected list itself or with a table of the stored
 * blocks. A converter must be opened first, reset before each further key, and given a key's parts
 * in descending order.
 */
#include "index/postings/list_converter.h"

#include "foundation/errors.h"
#include "foundation/settings.h"
#include "index/postings/block_codec.h"
#include "index/postings/position_codec.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkTargetStructure = 22;
constexpr uint32_t kMarkSourceOrFrame = 23;
constexpr uint32_t kMarkNoConversion = 24;
constexpr uint32_t kMarkFrameAtFinish = 25;

[[nodiscard]] bool HasOtherFrame(const ZKS_InvertFile* file, const ZKS_ListConverter& converter) {
  return file && file->frameCode != converter.format.frameCode;
}

[[nodiscard]] bool CheckSource(const ZKS_InvertFile* file, const ZKS_ListConverter& converter,
                               const ZKS_PostingsList& list) {
  if (!IsPostingsStructure(list.structure) || HasOtherFrame(file, converter)) {
    return FailWithMark(kErrIndexInvariant, kMarkSourceOrFrame);
  }
  // Rows can go into any other structure, but a list of another kind must already have the
  // target's: a plain list is refused where the target is packed.
  return list.structure == kStructureRows || list.structure == converter.format.structure ||
         FailWithMark(kErrIndexInvariant, kMarkNoConversion);
}

// Lists the records from the highest down, each once, with 0 for those that are gone.
[[nodiscard]] bool FindLiveIDs(ListFormat source, const ZKS_PostingsList& list, ZKS_RecordFilter* filter,
                               std::vector<uint32_t>& ids) {
  ids.resize(CountListItems(source, list));
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = IDFromTop(source, list, i);
  // Rows of records 4, 9 and 9 read from the top give 9, 9, 4, and this leaves 9, 4: one element
  // for each call of TakeHighestRecord in ConvertList.
  if (source.HasRows()) ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return !filter || ClearFilteredIDs(*filter, false, ids) >= 0;
}

[[nodiscard]] bool FlushConverterBlock(ZKS_InvertFile& file, ZKS_ListConverter& converter) {
  if (file.HasFailed()) return false;
  if (file.queuedBytes() >= FlushThreshold() && !SavePostingsHeader(file)) return false;
  // This is a view into `collected`, so the buffer may be cleared only after the block is stored
  // and the totals are taken.
  const ZKS_PostingsList list = ViewList(converter.format, converter.collected);
  MarkListsChanged(file);
  if (!StoreListBlock(file, list, nullptr, converter.blocks.emplace_back())) return false;

  ZKS_PostingsLocator& written = converter.written;
  written.highestID = std::max(written.highestID, HighestListID(converter.format, list));
  written.recordCount += list.recordCount;
  written.positionCount += list.positionCount;
  ClearList(converter.collected);
  return true;
}

Conversion Collect(ZKS_InvertFile* file, ZKS_ListConverter& converter, const ZKS_PostingsList& list, size_t index) {
  const ListFormat format = converter.format;
  const uint32_t id = IDFromTop(format, list, index);
  // The bound is strict, so a record split across two parts is refused too: after 40, 39 passes
  // but another 40 does not. Having 64 bits, the initial bound lets even 0xFFFFFFFF through.
  if (id >= converter.idBound) return Conversion::kOutOfOrder;

  const PostingsBuffer& collected = converter.collected;
  const size_t bytes = collected.positions.size() + (format.HasPairs() ? PairPositions(list, index).size() : 0);
  const bool isFull = collected.values.size() >= kRebuiltBlockValues || bytes > kRebuiltBlockPositionBytes;
  // The byte limit counts the incoming record: with 65000 bytes collected, 600 more would make
  // 65600, so the block is flushed first. An empty buffer takes a record of any size.
  if (isFull && !collected.values.empty()) {
    if (!file) return Conversion::kNeedsFile;
    if (!FlushConverterBlock(*file, converter)) return Conversion::kFailed;
  }
  converter.idBound = id;
  AppendListEntries(format, list, index, index + 1, converter.collected);
  return Conversion::kConsumed;
}

// A list of one entry.
ZKS_PostingsList ConvertRows(ZKS_ListConverter& converter, std::span<const uint32_t> rows) {
  const ListFormat format = converter.format;
  PostingsBuffer& record = converter.record;
  record.values = {rows[0], 0};
  // The target's Stride() is not the width of a source row. With frame code 3 a row has three
  // numbers, so 7,1,4,7,2,9 is record 7 with two positions, read from the second number on in
  // steps of three.
  const size_t width = RowWidthOfCode(format.frameCode);
  const auto room = RoomIn(record.positions, MaxEncodedPositionBytes(format, rows.size() / width));
  const size_t length = EncodePositions(format, rows.data() + 1, rows.size() / width, width, room.data());
  return {std::span(record.values).first(format.Stride()), room.first(length)};
}

}  // namespace

[[nodiscard]] bool OpenListConverter(ZKS_ListConverter& converter, ListFormat format) {
  converter.format = format;
  ResetConverter(converter);
  return (IsPostingsStructure(format.structure) && !format.HasRows()) ||
         FailWithMark(kErrIndexInvariant, kMarkTargetStructure);
}

void ResetConverter(ZKS_ListConverter& converter) {
  converter.idBound = UINT64_MAX;
  ClearList(converter.collected);
  converter.blocks.clear();
  converter.written = {};
}

Conversion ConvertList(ZKS_InvertFile* file, ZKS_ListConverter& converter, const ZKS_PostingsList& list,
                       ZKS_RecordFilter* filter) {
  if (!CheckSource(file, converter, list)) return Conversion::kFailed;
  const ListFormat source{converter.format.frameCode, list.structure};
  if (!IsListWellFormed(source, list)) return Conversion::kOutOfOrder;
  if (!FindLiveIDs(source, list, filter, converter.liveIDs)) return Conversion::kFailed;

  ZKS_PostingsList rows = list;
  for (size_t i = 0; i < converter.liveIDs.size(); ++i) {
    // The rows of a gone record must be taken off as well, before it is skipped, or `rows` and
    // `liveIDs` would fall out of step.
    const auto recordRows = source.HasRows() ? TakeHighestRecord(source, rows).values : std::span<const uint32_t>();
    if (converter.liveIDs[i] == 0) continue;
    const Conversion result = source.HasRows() ? Collect(file, converter, ConvertRows(converter, recordRows), 0)
                                               : Collect(file, converter, list, i);
    if (result != Conversion::kConsumed) return result;
  }
  return Conversion::kConsumed;
}

[[nodiscard]] bool FinishConverter(ZKS_InvertFile* file, ZKS_ListConverter& converter, ZKS_PostingsLocator& locator,
                                   ZKS_PostingsList& list) {
  locator = {};
  list = {};
  if (HasOtherFrame(file, converter)) return FailWithMark(kErrIndexInvariant, kMarkFrameAtFinish);
  if (!file || converter.blocks.empty()) {
    list = ViewList(converter.format, converter.collected);
    return true;
  }
  // The remainder goes out before `written` is copied and the table is packed, since flushing it
  // adds to both the totals and the blocks.
  if (!converter.collected.values.empty() && !FlushConverterBlock(*file, converter)) return false;
  locator = converter.written;
  locator.isTable = true;
  return StoreChunk(file->headed.chunks, PackBlockTable(converter.blocks), locator.position);
}

}  // namespace qmv
