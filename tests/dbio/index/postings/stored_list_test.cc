// One list in a postings file, without a key tree.
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <set>

#include "codec/methods.h"
#include "fixtures/temp_dir.h"
#include "foundation/errors.h"
#include "index/postings/list_converter.h"
#include "index/postings/postings_cursor.h"
#include "index/postings/postings_update.h"

namespace qmv {
namespace {

using IDs = std::vector<uint32_t>;
using Blocks = std::vector<IDs>;

// Filled from the back, so Descending(9000, 8999) runs from 9000 down to 2. The count must not
// exceed the highest identifier, or the values would pass below 1.
IDs Descending(uint32_t highest, size_t count) {
  IDs ids(count);
  std::iota(ids.rbegin(), ids.rend(), highest - count + 1);
  return ids;
}

std::pair<int32_t, std::string> LastError() {
  char prompt[kMaxErrorPrompt];
  Z_GetLastErrorPrompt(prompt, sizeof prompt);
  return {Z_GetLastError(), prompt};
}

// Keeps one postings file and the locator of one list in it. Start makes both anew, Add, Remove
// and Convert change the list through the locator, and Read and ReadRecords give it back by the
// two kinds of cursor. Chunk and Plant go below that level, to the raw bytes of a stored block.
// After a read, lastStep tells a complete list (0) from a refused one (negative).
class StoredList : public testing::Test {
 protected:
  // Rows need a file older than 6.0.
  void Start(const char* frame, uint8_t structure) {
    // A failed assertion leaves only this function, not the case that called it.
    ASSERT_TRUE(CreateInvFile(1, 1, dir.path(), frame, FileVariant::kLive, structure == kStructureRows ? 5.0F : 6.0F));
    file = OpenInvFile(1, 1, dir.path(), false);
    // The structure is set on the open handle before any list is stored, so that all later calls
    // encode and decode alike.
    file->structure = structure;
    if (structure == kStructureRows || structure == kStructureCoded) {
      char name[kIntMethodNameSize];
      GetIntMethodName(name, kMethodNS32);
      file->method = name;
    }
    // An empty locator stands for a list without blocks. Cases that start several times would
    // otherwise carry over a position from the file before.
    locator = {};
  }

  // Each record's position bytes all have the value 1 + id % 100.
  ZKS_PostingsList ListOf(const IDs& ids, size_t positionBytes = 2) {
    // The view that is returned refers to the shared buffer, so it holds only until the next list
    // is built.
    ClearList(buffer);
    if (file->format().HasRows()) return RowsOf(ids, positionBytes);
    for (const uint32_t id : ids) {
      buffer.values.push_back(id);
      if (!file->format().HasPairs()) continue;
      // The second value of a pair is where the record's positions begin, so it is taken before
      // they are appended.
      buffer.values.push_back(buffer.positions.size());
      buffer.positions.resize(buffer.positions.size() + positionBytes, 1 + id % 100);
    }
    return ViewList(file->format(), buffer);
  }

  // The same as ascending rows, whose numbers each fill one of the frame's 32-bit parts.
  ZKS_PostingsList RowsOf(const IDs& ids, size_t positionBytes) {
    const ListFormat format = file->format();
    const uint32_t words = PositionWordsOfCode(format.frameCode);
    EXPECT_EQ(EntryBytesOfCode(format.frameCode), words * sizeof(uint32_t));
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
      // Whole entries only: a positionBytes below the size of one entry would give the record no
      // row at all.
      for (size_t row = 0; row < positionBytes / EntryBytesOfCode(format.frameCode); ++row) {
        buffer.values.push_back(*id);
        // The factor repeats the byte four times: record 20 has the value 21, which gives
        // 0x15151515. The bytes thus read the same in any order.
        buffer.values.insert(buffer.values.end(), words, (1 + *id % 100) * 0x01010101U);
      }
    }
    return ViewList(format, buffer);
  }

  bool Add(const IDs& ids, size_t positionBytes = 2) {
    return AddPostingsList(*file, ListOf(ids, positionBytes), locator);
  }
  // A zero between two numbers makes them a range: {25, 0, 30} removes 25 to 30, while {3, 90}
  // removes just these two.
  bool Remove(const IDs& set) { return RemovePostingsIDs(*file, set, locator); }

  // The whole list goes in with one call, and finishing sets the locator. What is too small to be
  // written as blocks comes back in rest and is dropped here, so the stored list can stay empty.
  void Convert(const IDs& ids, size_t positionBytes = 2) {
    ZKS_ListConverter converter;
    ZKS_PostingsList rest;
    ASSERT_TRUE(OpenListConverter(converter, file->format()));
    ASSERT_EQ(ConvertList(file.get(), converter, ListOf(ids, positionBytes), nullptr), Conversion::kConsumed);
    ASSERT_TRUE(FinishConverter(file.get(), converter, locator, rest));
  }

  IDs CurrentIDs() const {
    IDs ids(cursor.block.entries.size());
    // The records are written in ascending order and turned round here, since the cases state
    // blocks with the highest record first.
    WriteBlockRecords(cursor.block, ids.data());
    return {ids.rbegin(), ids.rend()};
  }

  // Also checks that each record has its own positions.
  Blocks Read() {
    Blocks blocks;
    EXPECT_TRUE(OpenPostingsCursor(*file, locator, cursor, kCursorBlocks));
    while ((lastStep = StepPostingsCursor(*file, cursor)) > 0) {
      const IDs& ids = blocks.emplace_back(CurrentIDs());
      for (size_t i = 0; i < ids.size() && file->format().HasPairs(); ++i) {
        ByteSpan stored;
        // Only the first and the last byte are compared: a span shifted or cut into a neighbour's
        // bytes shows at one of its ends, as neighbouring records in these lists mostly differ in
        // value.
        EXPECT_TRUE(GetEntryPositions(cursor.block, i, stored) && stored.front() == 1 + ids[i] % 100 &&
                    stored.back() == stored.front());
      }
    }
    return blocks;
  }

  // All records, ascending, read `capacity` at a time as a reader of records alone reads them.
  IDs ReadRecords(size_t capacity) {
    IDs all;
    EXPECT_TRUE(OpenPostingsCursor(*file, locator, cursor, kCursorAscendingLists));
    IDs part(capacity);
    int64_t count = 0;
    // A portion may be shorter than the capacity, so the count decides how much of it is taken.
    // Zero ends the list and a negative count is a failure.
    while ((count = ReadCursorRecords(*file, cursor, part)) > 0)
      all.insert(all.end(), part.begin(), part.begin() + count);
    lastStep = static_cast<int>(count);
    return all;
  }

  ByteVector Chunk(uint64_t position) {
    ByteVector payload;
    EXPECT_TRUE(ReadChunk(file->headed.chunks, position, payload));
    return payload;
  }
  // Stores bytes made by hand as a chunk; a case then points the locator, or another block's link,
  // at the returned position.
  uint64_t Plant(const ByteVector& payload) {
    uint64_t position = 0;
    EXPECT_TRUE(StoreChunk(file->headed.chunks, payload, position));
    return position;
  }

  test::TempDir dir;
  PostingsFilePtr file;
  ZKS_PostingsLocator locator;
  PostingsBuffer buffer;
  ZKS_PostingsCursor cursor;
  int lastStep = 0;
};

TEST_F(StoredList, BlocksHaveTheirFixedBytes) {
  Start(nullptr, kStructurePlain);
  ASSERT_TRUE(Add({300, 257, 5}));
  // The first byte says that there is no link and that the third field has one byte. The lowest
  // record 5 follows, then the number of groups, 2. Each group has its count less one and its
  // upper 24 bits: two records above 256, one below. The last three bytes are the lower parts: 300
  // is 256 + 44, then 1 and 5.
  EXPECT_EQ(Chunk(locator.position), (ByteVector{0x08, 5, 0, 0, 0, 2, 1, 1, 0, 0, 0, 0, 0, 0, 44, 1, 5}));

  Start("POS", kStructurePlain);
  ASSERT_TRUE(Add({7}) && Add({9}));
  // The second addition becomes a block of its own, linked to the first at 101, which is the
  // header's 96 bytes and the frame's 5. Record 9 is stored with the offset 8, counted from the
  // group: four bytes of group and four of entry lie before its positions 10, 10.
  EXPECT_EQ(Chunk(locator.position), (ByteVector{0x09, 9, 0, 0, 0, 101, 1, 0, 0, 0, 0, 9, 8, 0, 0, 10, 10}));

  Start("POS", kStructurePacked);
  ASSERT_TRUE(Add({556, 513, 261}, 1));
  // The third field is now the size of the identifier part, 10 bytes. Numbers take seven bits to a
  // byte, lowest first: 0x82, 2 is 2 + 2 * 128 = 258, a group of two records that lies one step of
  // 256 above the next. The entry 45 is the lower part 44 plus one, and 258 adds 256 for the one
  // position byte passed since the entry before.
  EXPECT_EQ(Chunk(locator.position),
            (ByteVector{0x08, 5, 1, 0, 0, 10, 2, 3, 0x82, 2, 1, 45, 0x82, 2, 0x86, 2, 57, 14, 62}));
}

TEST_F(StoredList, OldRecordsJoinTheirBlocksEvenBeforeASave) {
  Start("POS", kStructurePacked);
  ASSERT_TRUE(Add({20, 15}));
  const uint64_t oldest = locator.position;
  // 27 falls between 30 and 25, and 12 and 10 go below 15, so both older blocks grow. The last
  // addition repeats 25 with other positions.
  ASSERT_TRUE(Add({30, 25}) && Add({27, 12, 10}) && Add({25}, 40));
  EXPECT_EQ(Read(), (Blocks{{30, 27, 25}, {20, 15, 12, 10}}));
  // The record stored first is kept: seven records of two positions each make 14, which the 40
  // bytes of the repeated 25 would have raised.
  EXPECT_EQ(std::tuple(locator.recordCount, locator.positionCount, locator.highestID), std::tuple(7, 14, 30));
  EXPECT_EQ(Chunk(oldest).size(), 9U);
  // The block outgrew its place and moved. Links to the old position still work, because a
  // forwarding record of nine bytes stays behind there.
  EXPECT_EQ(Chunk(oldest)[0], 0x40);

  ASSERT_TRUE(Remove({25, 0, 30}));
  EXPECT_EQ(locator.highestID, 20U);
  ASSERT_TRUE(Remove({1, 0, 100}) && SavePostingsHeader(*file));
  EXPECT_EQ(locator.position, 0U);
  // With the last record gone the file ends at its frame again, so blocks, old places and
  // forwarding records have all been given back.
  EXPECT_EQ(file->end(), file->framePosition + file->frameLength);
}

TEST_F(StoredList, ConverterCutsBlocksAndSumsTheirCounts) {
  // Without positions a block takes 5120 records, with them 2560. Large positions cut earlier: two
  // records of 30000 bytes share a block and a third does not, while one of 70000 bytes gets a
  // block to itself. The hundred records of the last case are too few to be written, so no block
  // is expected.
  const std::tuple<const char*, size_t, size_t, std::vector<size_t>> cases[] = {
      {nullptr, 12000, 2, {5120, 5120, 1760}},
      {"POS", 3000, 2, {2560, 440}},
      {"POS", 5, 30000, {2, 2, 1}},
      {"POS", 2, 70000, {1, 1}},
      {"POS", 100, 2, {}},
  };
  for (const auto& [frame, count, bytes, expected] : cases) {
    Start(frame, kStructurePlain);
    Convert(Descending(20000, count), bytes);
    std::vector<size_t> sizes;
    for (const IDs& block : Read()) sizes.push_back(block.size());
    EXPECT_EQ(sizes, expected);
    if (expected.empty()) continue;
    EXPECT_EQ(std::tuple(locator.recordCount, locator.positionCount, locator.highestID),
              std::tuple(count, count * bytes / 2, 20000));
    // The locator points to the table of blocks: 16 bytes for each block and 16 more, so 64 for
    // three.
    EXPECT_EQ(Chunk(locator.position).size(), 16 * (sizes.size() + 1));
  }
  ZKS_ListConverter converter;
  ASSERT_TRUE(OpenListConverter(converter, file->format()));
  // The same record twice breaks the strictly falling order that the converter relies on.
  EXPECT_EQ(ConvertList(file.get(), converter, ListOf({5, 5}), nullptr), Conversion::kOutOfOrder);
}

TEST_F(StoredList, ChainEndsInATableThatShrinksAway) {
  Start("POS", kStructurePacked);
  // Two records of 30000 bytes fit a block, which gives {60, 50}, {40, 30} and {20, 10} under one
  // table.
  Convert({60, 50, 40, 30, 20, 10}, 30000);
  // The small additions stand before the table in the chain, while 45 and 5 go into blocks that
  // the table lists.
  ASSERT_TRUE(Add({70}) && Add({80}) && Add({45, 5}, 30000) && Remove({70}));
  EXPECT_EQ(Read(), (Blocks{{80}, {60, 50}, {45, 40, 30}, {20, 10, 5}}));
  ASSERT_TRUE(Remove({50, 0, 80}));
  EXPECT_EQ(locator.highestID, 45U);
  // This empties the last blocks of the table; 90 and 3 then share one ordinary block.
  ASSERT_TRUE(Add({90}) && Remove({5, 0, 45}) && Add({3}));
  EXPECT_EQ(Read(), (Blocks{{90, 3}}));
  ASSERT_TRUE(Remove({3, 90}) && SavePostingsHeader(*file));
  EXPECT_EQ(file->end(), file->framePosition + file->frameLength);
}

TEST_F(StoredList, CursorSeeksAndReadsPositionsOnDemand) {
  Start("POS", kStructurePacked);
  Convert({60, 50, 40, 30, 20, 10}, 30000);
  ASSERT_TRUE(Add({70}) && SavePostingsHeader(*file));
  // A seek stops at the first block that reaches down to the record or below it. For 49 the block
  // {60, 50} is passed over, as its lowest record is 50.
  const auto seek = [&](uint32_t id) { return StepPostingsCursor(*file, cursor, id) > 0 ? CurrentIDs() : IDs(); };
  for (const uint32_t mode : {kCursorBlocks, kCursorSeekBlocks}) {
    ASSERT_TRUE(OpenPostingsCursor(*file, locator, cursor, mode));
    EXPECT_EQ(seek(49), (IDs{40, 30}));
    // A cursor of blocks only moves on, so after {40, 30} it gives the next block even for 50. The
    // seeking one goes back.
    EXPECT_EQ(seek(50), (mode == kCursorBlocks ? IDs{20, 10} : IDs{60, 50}));
    EXPECT_EQ(seek(9), IDs());
  }
  EXPECT_FALSE(OpenPostingsCursor(*file, locator, cursor, 5));
  EXPECT_EQ(LastError(), std::pair(17496, std::string("2060")));

  cursor = {};
  ASSERT_TRUE(OpenPostingsCursor(*file, locator, cursor, kCursorSeekBlocks));
  // Set after the cursor is opened and before its first step, since the step decides whether
  // positions are read.
  cursor.positionsOnDemand = true;
  EXPECT_EQ(seek(15), (IDs{20, 10}));
  // The bytes have their room but not their content yet. Loading fills in 11, the value of record
  // 10.
  EXPECT_EQ(cursor.block.positions.back(), 0);
  ASSERT_TRUE(LoadBlockPositions(*file, cursor));
  EXPECT_EQ(cursor.block.positions.back(), 11);
  EXPECT_EQ(seek(55), (IDs{60, 50}));
  // The block is found while the file is whole, and its positions are cut off only afterwards, so
  // the failure must come from the later load.
  ASSERT_TRUE(Z_TruncateFile(file->handle(), 10000));
  EXPECT_FALSE(LoadBlockPositions(*file, cursor));
  EXPECT_EQ(Z_GetLastError(), kErrBlockRemainder);
}

TEST_F(StoredList, OffsetsNeverWrap) {
  constexpr size_t kLarge = 6 << 20;
  for (const uint8_t structure : {kStructurePlain, kStructurePacked}) {
    Start("POS", structure);
    // With 6 MiB for each record, the third one's positions begin near 12 MiB. A fourth would
    // begin at 18 MiB, more than the 16 MiB that three offset bytes can express, so the block has
    // to end before it.
    ASSERT_TRUE(Add({50, 40, 30, 20}, kLarge) && Add({45}, kLarge));
    EXPECT_EQ(Read(), (Blocks{{50, 45, 40}, {30}, {20}}));
  }
  // Also where the lists go through an integer method, as rows or in one stream.
  for (const uint8_t structure : {kStructureRows, kStructureCoded}) {
    Start("POS4;<Holoindex><Element><Name>A</Name></Element></Holoindex>", structure);
    ASSERT_EQ(file->frameCode, kFrameWord4 + 1);
    ASSERT_TRUE(Add({50, 40, 30, 20}, kLarge) && Add({45}, kLarge));
    EXPECT_EQ(Read(), (Blocks{{50, 45, 40}, {30}, {20}}));
    EXPECT_EQ(locator.positionCount, 5 * kLarge / EntryBytesOfCode(file->frameCode));
  }
  Start("POS", kStructurePacked);
  // A table stays where it is, since blocks may link to it: one more block has no room in it.
  Convert({50, 10}, 3 * kLarge);
  EXPECT_FALSE(Add({5}));
  EXPECT_EQ(LastError(), (std::pair<int32_t, std::string>(kErrIndexInvariant, "10")));
}

// Lists made of many additions, some over a table, hold runs across the 256-record boundaries and blocks of every size.
TEST_F(StoredList, RecordsComeOutAscendingInPortionsOfAnySize) {
  std::mt19937 random(7);
  const std::pair<const char*, uint8_t> layouts[] = {
      {nullptr, kStructurePlain},
      {"POS", kStructurePlain},
      {nullptr, kStructurePacked},
      {"POS", kStructurePacked},
      {nullptr, kStructureCoded},
      {"POS", kStructureCoded},
      {"POS4;<Holoindex><Element><Name>A</Name></Element></Holoindex>", kStructureRows},
  };
  for (const auto& [frame, structure] : layouts) {
    for (const bool overTable : {false, true}) {
      if (overTable && structure == kStructureRows) continue;  // Rows are never rebuilt into tables.
      Start(frame, structure);
      std::set<uint32_t> model;
      const auto randomIDs = [&](size_t least, size_t most) {
        // Draws that repeat a number merge, so fewer records than asked for can result. They also
        // enter the model, where those already stored count once, just as in the list.
        std::set<uint32_t> ids;
        for (size_t n = std::uniform_int_distribution<size_t>(least, most)(random); n > 0; --n)
          ids.insert(std::uniform_int_distribution<uint32_t>(1, 20000)(random));
        model.insert(ids.begin(), ids.end());
        return IDs(ids.rbegin(), ids.rend());
      };
      // The converter writes blocks of a few thousand records.
      if (overTable) Convert(randomIDs(9000, 9000), 16);
      // Holds in both variants: without a conversion the list and the model are both empty.
      ASSERT_EQ(locator.recordCount, model.size());
      for (int addition = 0; addition < 6; ++addition) ASSERT_TRUE(Add(randomIDs(1, 300), 16));
      // One and three leave most of a block for later calls, 255 stays just short of a full run of
      // 256, and the last capacity takes the whole list at once.
      for (const size_t capacity : {size_t{1}, size_t{3}, size_t{255}, model.size()}) {
        SCOPED_TRACE(testing::Message() << (frame ? frame : "") << int{structure} << overTable << " " << capacity);
        IDs blocks;
        for (const IDs& block : Read()) blocks.insert(blocks.end(), block.begin(), block.end());
        EXPECT_EQ(IDs(blocks.rbegin(), blocks.rend()), IDs(model.begin(), model.end()));
        EXPECT_EQ(ReadRecords(capacity), IDs(model.begin(), model.end()));
        EXPECT_EQ(lastStep, 0);
      }
    }
  }
}

// Upper bits that differ by nearly 2^24 and wrap past 2^32 as the stored differences are summed, runs of one record and
// of 256, in headed blocks and in a table's: readers of records alone give what readers of blocks give.
TEST_F(StoredList, RecordsAloneMatchBlocksAtTheEdgesOfGroups) {
  // run(0x800000, 7, 2) gives 0x80000008 and 0x80000007. The lowest part plus the count must stay
  // within 256, or the run would spill into the next upper value.
  const auto run = [](uint32_t upper, uint32_t lowest, size_t count) {
    IDs ids(count);
    std::iota(ids.rbegin(), ids.rend(), upper << 8 | lowest);
    return ids;
  };
  const auto join = [](std::initializer_list<IDs> parts) {
    IDs all;
    for (const IDs& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // The parts are given from the highest down, since joining does not sort and the list must fall
  // throughout.
  const IDs table = join({run(0xFFFFFF, 0, 256), run(0xFFFFFE, 255, 1), run(0x800000, 7, 2), Descending(9000, 8999)});
  const IDs older = join({run(0xFFFFF0, 3, 1), run(0xFFFFEF, 0, 256), run(0, 1, 1)});
  // Over the table all of these are already stored: 0xFFFFFFFF is in its first run and 0x200 to
  // 0x2FF lie within 9000 to 2. Over the older blocks all 257 are new.
  const IDs newer = join({run(0xFFFFFF, 255, 1), run(0x000002, 0, 256)});
  for (const char* frame : {static_cast<const char*>(nullptr), "POS"}) {
    for (const bool overTable : {false, true}) {
      SCOPED_TRACE(testing::Message() << (frame ? frame : "") << overTable);
      Start(frame, kStructurePacked);
      std::set<uint32_t> model;
      if (overTable) {
        Convert(table, 16);
        model.insert(table.begin(), table.end());
      } else {
        ASSERT_TRUE(Add(older));
        model.insert(older.begin(), older.end());
      }
      IDs blocks;
      for (const IDs& block : Read()) blocks.insert(blocks.end(), block.begin(), block.end());
      // The older blocks are compared before the addition as well, so that a later difference can
      // be put down to it.
      EXPECT_EQ(IDs(blocks.rbegin(), blocks.rend()), IDs(model.begin(), model.end())) << "before";
      blocks.clear();
      ASSERT_TRUE(Add(newer));
      model.insert(newer.begin(), newer.end());
      for (const IDs& block : Read()) blocks.insert(blocks.end(), block.begin(), block.end());
      EXPECT_EQ(IDs(blocks.rbegin(), blocks.rend()), IDs(model.begin(), model.end()));
      for (const size_t capacity : {size_t{1}, size_t{256}, model.size()}) {
        EXPECT_EQ(ReadRecords(capacity), IDs(model.begin(), model.end()));
        EXPECT_EQ(lastStep, 0);
      }
    }
  }
}

// Bytes of a sound chain changed at random, in headers, identifier parts and a table behind the chain: the reader of
// blocks and the reader of records alone give the same records, or both refuse the list as damaged.
TEST_F(StoredList, DamagedChainsReadAlikeByEveryReader) {
  std::mt19937 random(11);
  const std::set<int32_t> kDamageCodes = {0, kErrDamagedChunk, kErrPostingsOrder, kErrReadPastEnd, kErrPositionOffsets};
  const auto blocksOutcome = [&] {
    IDs all;
    int step = 0;
    if (!OpenPostingsCursor(*file, locator, cursor, kCursorBlocks)) return std::pair(all, Z_GetLastError());
    while ((step = StepPostingsCursor(*file, cursor)) > 0) {
      const IDs ids = CurrentIDs();
      all.insert(all.begin(), ids.rbegin(), ids.rend());
    }
    // What was read before a failure is discarded. The two readers notice damage at different
    // points, so only complete lists can be compared.
    return std::pair(step == 0 ? all : IDs(), step == 0 ? 0 : Z_GetLastError());
  };
  const auto recordsOutcome = [&](size_t capacity) {
    IDs all;
    if (!OpenPostingsCursor(*file, locator, cursor, kCursorAscendingLists)) return std::pair(all, Z_GetLastError());
    IDs part(capacity);
    int64_t count = 0;
    while ((count = ReadCursorRecords(*file, cursor, part)) > 0)
      all.insert(all.end(), part.begin(), part.begin() + count);
    return std::pair(count == 0 ? all : IDs(), count == 0 ? 0 : Z_GetLastError());
  };
  for (const uint8_t structure : {kStructurePacked, kStructurePlain}) {
    for (const bool overTable : {false, true}) {
      Start(nullptr, structure);
      if (overTable) Convert(Descending(9000, 9000));
      // Each addition lies above the ones before it, which gives the walk several blocks to pass,
      // with the table behind them in the second variant.
      ASSERT_TRUE(Add({9300, 9299, 9100, 9050}));
      ASSERT_TRUE(Add({9800, 9600, 9599, 9400}));
      ASSERT_TRUE(Add({70000, 69000, 9900}));
      // Every chunk of the list, as a walk meets them.
      std::vector<uint64_t> chunks;
      // The walk has to reach its end before its table extent is looked at, as the table comes
      // after the blocks in the chain.
      ListWalk walk = StartListWalk(locator);
      BlockPlace place;
      int found = 0;
      while ((found = NextListBlock(*file, walk, place)) > 0) chunks.push_back(place.position);
      ASSERT_EQ(found, 0);
      ASSERT_EQ(walk.tableExtent.position != 0, overTable);
      if (overTable) chunks.push_back(walk.tableExtent.position);
      const auto sound = blocksOutcome();
      ASSERT_EQ(sound.second, 0);
      // Both readers must agree on the undamaged list first, or the rounds below would compare
      // nothing useful.
      ASSERT_EQ(recordsOutcome(sound.first.size()), sound);

      int refused = 0;
      for (int round = 0; round < 300; ++round) {
        const uint64_t position = chunks[random() % chunks.size()];
        ZKS_ChunkExtent extent;
        ByteVector payload;
        // The extent is kept so that the damaged bytes, and afterwards the sound ones, go back to
        // the same place at the same length.
        ASSERT_TRUE(ReadChunk(file->headed.chunks, position, payload, &extent));
        ByteVector damaged = payload;
        // Most often within a block header.
        for (int n = 1 + random() % 2; n > 0; --n) {
          // Half of the draws fall within the largest header, however long the chunk. Drawn
          // evenly, they would mostly hit the records of a large block.
          const size_t reach = random() % 2 ? std::min<size_t>(damaged.size(), kMaxBlockHeaderSize) : damaged.size();
          damaged[random() % reach] = static_cast<uint8_t>(random());
        }
        ASSERT_TRUE(WriteChunk(file->headed.chunks, extent, damaged) && FlushChunkFile(file->headed.chunks));
        ASSERT_EQ(Chunk(position), damaged);
        const auto blocks = blocksOutcome();
        for (const size_t capacity : {size_t{1}, size_t{5}, size_t{1000}}) {
          SCOPED_TRACE(testing::Message() << int{structure} << overTable << " " << round << " " << capacity << " "
                                          << testing::PrintToString(damaged));
          // The reader of records alone walks the whole chain before it decodes, so where the damage leads a link
          // astray it may meet another fault first.
          const auto records = recordsOutcome(capacity);
          EXPECT_EQ(records.first, blocks.first);
          EXPECT_EQ(records.second == 0, blocks.second == 0);
          EXPECT_TRUE(kDamageCodes.contains(records.second) && kDamageCodes.contains(blocks.second));
        }
        refused += blocks.second != 0;
        // Restored after each round, so that each meets one or two altered bytes and not the sum
        // of all earlier ones.
        ASSERT_TRUE(WriteChunk(file->headed.chunks, extent, payload) && FlushChunkFile(file->headed.chunks));
      }
      EXPECT_GT(refused, 30);  // The damage reaches the checks, not only the records.
      // Enough rounds must still be readable, since only those compare altered records between the
      // readers.
      EXPECT_LT(refused, 270);
    }
  }
}

// A packed identifier part is read whole by readers of blocks and in one pass by readers of records alone: both refuse
// the same damage.
TEST_F(StoredList, DamagedPackedIdentifiersAreRefusedByEveryReader) {
  // The identifier part of {556, 513, 261} with one position byte each: two groups, three entries,
  // the group words 258 and 1, then the entries 45, 258 and 262.
  const ByteVector sound = {2, 3, 0x82, 2, 1, 45, 0x82, 2, 0x86, 2};
  // Keeps the first bytes up to the given place, puts the new ones there and skips as many old
  // ones as cut says. With no cut it only inserts; at the end it appends.
  const auto with = [&](size_t at, ByteVector bytes, size_t cut = 0) {
    ByteVector part(sound.begin(), sound.begin() + at);
    part.insert(part.end(), bytes.begin(), bytes.end());
    part.insert(part.end(), sound.begin() + std::min(sound.size(), at + cut), sound.end());
    return part;
  };
  const std::pair<ByteVector, bool> cases[] = {
      {sound, true},
      {with(sound.size(), {0, 9}), true},                   // Zeros end the words.
      {with(0, {0}, 1), false},                             // No group.
      {with(1, {9}, 1), false},                             // More entries than bytes.
      {with(sound.size() - 1, {}, 1), false},               // The last entry cut short.
      {with(2, {0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, 2), false},  // A group word above 32 bits.
      {with(sound.size(), {7}), false},                     // One word too many.
      {with(2, {0x81}, 1), false},                          // Runs that hold two entries of three.
      {with(6, {0}, 1), false},                             // A zero among the entries.
  };
  for (const auto& [part, isSound] : cases) {
    SCOPED_TRACE(testing::PrintToString(part));
    Start("POS", kStructurePacked);
    // The header is built for each part, so its size field is right and the refusal must come from
    // the part itself.
    ByteVector chunk = {0x08, 5, 1, 0, 0, static_cast<uint8_t>(part.size())};
    chunk.insert(chunk.end(), part.begin(), part.end());
    chunk.insert(chunk.end(), {57, 14, 62});
    // The locator carries the counts of the sound list in each case, so that the damage is the
    // only difference.
    locator = {.position = Plant(chunk), .positionCount = 3, .recordCount = 3, .highestID = 556};
    EXPECT_EQ(ReadRecords(8), isSound ? IDs({261, 513, 556}) : IDs());
    EXPECT_EQ(lastStep, isSound ? 0 : -1);
    EXPECT_EQ(Read(), isSound ? Blocks({{556, 513, 261}}) : Blocks());
    EXPECT_EQ(lastStep, isSound ? 0 : -1);
    if (!isSound) {
      EXPECT_EQ(Z_GetLastError(), kErrDamagedChunk);
    }
    // Read one at a time, so that the block's records would wait for later reads: a refused block leaves none.
    ASSERT_TRUE(OpenPostingsCursor(*file, locator, cursor, kCursorAscendingLists));
    IDs one(1);
    EXPECT_EQ(ReadCursorRecords(*file, cursor, one), isSound ? 1 : -1);
    if (!isSound) {
      EXPECT_EQ(Z_GetLastError(), kErrDamagedChunk);
      // After the refusal the cursor is at its end: it neither repeats the error nor hands out
      // records that it had decoded before it noticed.
      EXPECT_EQ(ReadCursorRecords(*file, cursor, one), 0);
    }
  }
}

TEST_F(StoredList, HeadersOfEveryLengthAreRead) {
  Start(nullptr, kStructurePlain);
  ASSERT_TRUE(Add({3}));
  // The file is still small enough for a position to fit one byte, so the links below can be
  // written by hand.
  const auto link = static_cast<uint8_t>(locator.position);
  // Nine bytes without the forwarding bit are a header, here of an empty block.
  const auto empty = static_cast<uint8_t>(Plant({0x04, 5, 0, 0, 0, link, 0, 0, 0}));
  // 0x1F means a link of seven bytes and a third field of three, the longest of both. The empty
  // block between the two others must add no block of its own to what is read.
  locator.position = Plant({0x1F, 7, 0, 0, 0, empty, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 9, 7});
  EXPECT_EQ(Read(), (Blocks{{9, 7}, {3}}));

  // Every link length, each with every length of the third field: a link of none ends the list, a third field of none
  // here an empty block.
  constexpr size_t kMaxLinkLength = 7;
  constexpr size_t kMaxShapeLength = 3;
  constexpr size_t kShapeLengthShift = 3;
  constexpr size_t kLinkAt = 5;
  for (size_t linkLength = 0; linkLength <= kMaxLinkLength; ++linkLength) {
    for (size_t shapeLength = 0; shapeLength <= kMaxShapeLength; ++shapeLength) {
      SCOPED_TRACE(testing::Message() << linkLength << " " << shapeLength);
      Start(nullptr, kStructurePlain);
      ASSERT_TRUE(Add({3}));
      // The lower three bits are the link's length and the next two the third field's: a link of
      // two bytes and a field of one give 2 + 8 = 0x0A. The lowest record is 7.
      ByteVector chunk = {static_cast<uint8_t>(linkLength | shapeLength << kShapeLengthShift), 7, 0, 0, 0};
      chunk.resize(chunk.size() + linkLength + shapeLength);
      if (linkLength > 0) chunk[kLinkAt] = static_cast<uint8_t>(locator.position);
      if (shapeLength > 0) chunk[kLinkAt + linkLength] = 1;
      // One group of two records with zero upper bits, then their lower parts.
      if (shapeLength > 0) chunk.insert(chunk.end(), {1, 0, 0, 0, 9, 7});
      locator.position = Plant(chunk);
      Blocks blocks;
      if (shapeLength > 0) blocks.push_back({9, 7});
      if (linkLength > 0) blocks.push_back({3});
      EXPECT_EQ(Read(), blocks);
      EXPECT_EQ(lastStep, 0);
      IDs all;
      // Blocks come from the highest down and records ascending, so each later block goes in
      // front, turned round: {9, 7} and {3} become 3, 7, 9.
      for (const IDs& block : blocks) all.insert(all.begin(), block.rbegin(), block.rend());
      EXPECT_EQ(ReadRecords(1), all);
      EXPECT_EQ(lastStep, 0);
    }
  }
}

TEST_F(StoredList, DamageIsRefused) {
  // The first chunk in a file with the frame "POS" begins here, so a payload can name its own
  // position before it is stored.
  constexpr uint8_t kSelf = 101;
  // The first payload forwards to itself and the fourth links to itself: without a check either
  // would be followed for ever. The one with 200 claims a group of 201 records in a chunk of 16
  // bytes, and the last puts its positions at 99, past the chunk's end.
  const std::pair<ByteVector, int32_t> cases[] = {
      {{0x40, kSelf, 0, 0, 0, 0, 0, 0, 0}, 18006},
      {{0x40, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 18006},  // A forwarding record of more than its bytes.
      {{0x40, 1, 0, 0, 0, 0, 0}, 18006},           // And of fewer.
      {{0x09, 9, 0, 0, 0, kSelf, 1, 0, 0, 0, 0, 9, 8, 0, 0, 1, 0}, 18061},
      {{0x07, 9, 0, 0, 0, 1}, 18006},
      {{0x1F, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, 18006},  // A shape cut off by the chunk's end.
      {{0x08, 9, 0, 0, 0, 1, 200, 0, 0, 0, 9, 8, 0, 0, 1, 0}, 18006},
      {{0x08, 9, 0, 0, 0, 1, 0, 0, 0, 0, 9, 99, 0, 0, 1, 0}, 18110},
  };
  for (const auto& [payload, code] : cases) {
    Start("POS", kStructurePlain);
    locator = {.position = Plant(payload), .positionCount = 1, .recordCount = 1, .highestID = 9};
    ASSERT_EQ(locator.position, kSelf);
    // An addition has to read the stored blocks before it can join them, so it meets the damage.
    EXPECT_FALSE(Add({2}));
    EXPECT_EQ(Z_GetLastError(), code);
    // Once a change has failed, the header can no longer be saved, so a list changed by half is
    // not made to look complete.
    EXPECT_FALSE(SavePostingsHeader(*file));
  }
  Start("POS", kStructureCoded);
  // The list is laid out as packed while the file is coded; its values would be misread if they
  // were taken over as they are.
  EXPECT_FALSE(AddPostingsList(*file, {.values = IDs{1, 0}, .structure = kStructurePacked}, locator));
  EXPECT_EQ(LastError(), std::pair(18112, std::string("13")));
}

}  // namespace
}  // namespace qmv
