/*
 * Checks an index by walking its keys and testing the postings of each. One Validation is shared
 * by the whole walk and carries the order checks from one block of a list to the next;
 * ValidateCurrentKey resets them for each key. An inline list goes straight to
 * ValidatePostingsList, while a list in the postings file passes through it block by block, after
 * which the sums are compared with the key's locator. A check that fails sets its error on the
 * file concerned and returns false up the chain.
 */
#include "index/upkeep/validation.h"

#include <algorithm>

#include "foundation/errors.h"
#include "index/postings/position_codec.h"
#include "index/postings/postings_cursor.h"
#include "index/upkeep/key_walk.h"

namespace qmv {
namespace {

// Built from its first three members; listFile is then derived from `index`, which must therefore
// stay declared before it. Inline lists lie in the index file, so that file is named when there is
// no postings file.
struct Validation {
  ZKS_IndexHandle& index;
  ZKS_RecordFilter* filter;
  ListFormat format;
  HZFILE listFile = index.postings ? index.postings->handle() : index.file.get();

  // These carry over from one block of a list to the next.
  uint64_t idBound = 0;
  // The last row accepted. Empty at the start of a key, and an empty row sorts before all others,
  // so a first row passes.
  std::vector<uint32_t> previousRow;

  ZKS_PostingsCursor cursor;
  ByteVector positions;
};

bool FailList(const Validation& validation, int32_t code) { return FailOnFile(code, validation.listFile); }

[[nodiscard]] bool CheckRecordExists(const Validation& validation, uint32_t id) {
  // Without a filter each record passes as live. An unreadable state returns false without raising
  // a further error here.
  const RecordState state = validation.filter ? TestFilterID(*validation.filter, id, true) : kRecordLive;
  return state == kRecordRemoved ? FailList(validation, kErrIndexDisagrees) : state != kRecordUnreadable;
}

// Whether the unpacked position at `later` lies after that at `earlier`.
[[nodiscard]] bool PositionRises(PositionLayout layout, const uint8_t* earlier, const uint8_t* later) {
  // The short words come first, then the long ones, and the first that differs decides. Two shorts
  // and one long lie at offsets 0, 2 and 4. Equal positions do not rise, so a duplicate is
  // refused.
  for (size_t word = 0, offset = 0; word < size_t{layout.shorts} + layout.longs; ++word) {
    const size_t width = word < layout.shorts ? sizeof(uint16_t) : sizeof(uint32_t);
    const uint32_t first = Z_UntruncateLONG(earlier + offset, width);
    const uint32_t second = Z_UntruncateLONG(later + offset, width);
    if (first != second) return first < second;
    offset += width;
  }
  return false;
}

[[nodiscard]] bool CheckPositions(Validation& validation, ByteSpan stored, uint64_t& total) {
  const ListFormat format = validation.format;
  if (stored.empty()) return FailList(validation, kErrPostingsOrder);
  // The room is made for the largest result that so many stored bytes can decode to, since the
  // decoder is given no limit of its own.
  const uint8_t* position = RoomIn(validation.positions, MaxDecodedPositionBytes(format, stored.size())).data();
  const int64_t count = DecodePositions(format, stored, validation.positions.data());
  if (count < 0) return FailList(validation, kErrPositionOffsets);

  const PositionLayout layout = LayoutOfCode(format.frameCode);
  const size_t size = EntryBytesOfCode(format.frameCode);
  // Compares neighbours, so four positions take three comparisons and a single one takes none.
  for (int64_t i = 1; i < count; ++i, position += size) {
    if (!PositionRises(layout, position, position + size)) return FailList(validation, kErrPostingsOrder);
  }
  total += count;
  return true;
}

[[nodiscard]] bool CheckRows(Validation& validation, const ZKS_PostingsList& list) {
  const size_t width = validation.format.Stride();
  for (size_t i = 0; i < list.values.size(); i += width) {
    const auto row = list.values.subspan(i, width);
    // Rows must not fall, but may repeat: after {5, 2, 9} the same row passes and {5, 1, 12}
    // fails. The first value of a row is its record.
    if (std::ranges::lexicographical_compare(row, validation.previousRow))
      return FailList(validation, kErrPostingsOrder);
    if (!CheckRecordExists(validation, row[0])) return false;
    validation.previousRow.assign(row.begin(), row.end());
  }
  return true;
}

// An inline list, or one block.
[[nodiscard]] bool ValidatePostingsList(Validation& validation, const ZKS_PostingsList& list) {
  const ListFormat format = validation.format;
  // Entries must be whole before they are cut up: CheckRows takes a full stride at each step and
  // would otherwise reach past the end.
  if (list.values.size() % format.Stride() != 0) return FailList(validation, kErrShortPostings);
  if (format.HasRows()) return CheckRows(validation, list);
  if (!IsListWellFormed(format, list)) return FailList(validation, kErrPostingsOrder);

  const size_t count = CountListItems(format, list);
  uint64_t positions = format.HasPairs() ? 0 : count;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t id = IDFromTop(format, list, i);
    // Records must fall strictly, across blocks too. Of 9, 7, 7 the last fails, because the bound
    // is already 7.
    if (id >= validation.idBound) return FailList(validation, kErrPostingsOrder);
    validation.idBound = id;
    if (format.HasPairs() && !CheckPositions(validation, PairPositions(list, i), positions)) return false;
    if (!CheckRecordExists(validation, id)) return false;
  }
  return positions == list.positionCount || FailList(validation, kErrPositionOffsets);
}

[[nodiscard]] bool ValidateStoredList(Validation& validation, const ZKS_PostingsLocator& locator) {
  uint64_t positions = 0;
  uint64_t records = 0;
  if (ZKS_InvertFile* file = validation.index.postings.get()) {
    ZKS_PostingsCursor& cursor = validation.cursor;
    // Rows are checked in rising order and other lists from the highest record down, so the cursor
    // must deliver the blocks in the matching direction.
    const uint32_t mode = validation.format.HasRows() ? kCursorAscendingLists : kCursorLists;
    if (!OpenPostingsCursor(*file, locator, cursor, mode)) return false;
    // A step gives a positive number for a block, 0 at the end and a negative number on failure.
    while (const int stepped = StepPostingsCursor(*file, cursor)) {
      if (stepped < 0 || !ValidatePostingsList(validation, cursor.list)) return false;
      positions += cursor.list.positionCount;
      records += cursor.list.recordCount;
    }
  }
  // Without a postings file both sums stay 0, so a locator that claims positions or records fails.
  if (positions != locator.positionCount) return FailList(validation, kErrPositionCount);
  return records == locator.recordCount || FailOnFile(kErrRecordCount, validation.index.file.get());
}

[[nodiscard]] bool ValidateCurrentKey(Validation& validation) {
  // Above every 32-bit identifier, so the first record of a key passes whatever its number.
  validation.idBound = UINT64_MAX;
  validation.previousRow.clear();
  const KeyPostings& postings = validation.index.keyPostings;
  return postings.InFile() ? ValidateStoredList(validation, postings.locator)
                           : ValidatePostingsList(validation, postings.list);
}

}  // namespace

[[nodiscard]] bool ValidateIndexPostings(const IndexLocation& where, ZKF_ProgressProc proc, ZKS_RecordFilter* filter,
                                         const char* label) {
  const IndexPtr index =
      OpenKeyIndexHandle(where.database, where.column, where.directory, IndexAccess::kReader, FileVariant::kLive);
  if (!index) return false;
  const IndexProgress progress{proc, where.column};
  AnnounceProgress(progress, label);
  Validation validation{*index, filter, GetListFormat(*index)};
  if (!PrecacheIndexFiles(*index, index->postings.get(), progress) ||
      !WalkIndexKeys(*index, progress, [&] { return ValidateCurrentKey(validation); })) {
    return false;
  }
  // Reached only when the whole walk has succeeded, so a failed check never reports completion.
  ReportProgress(progress, kPercentDone);
  return true;
}

}  // namespace qmv
