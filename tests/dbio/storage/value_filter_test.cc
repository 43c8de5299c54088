// The value filter against a plain predicate, with and without column images.

#include <random>

#include "record_test_support.h"

namespace qmv::test {
namespace {

// The ids of the columns in the order SetUp adds them. kColumnEnd bounds the loop over the columns
// and also serves as the id of a column that is not there.
enum : uint32_t { kDate = 1, kInteger, kReal, kDecimal, kWord, kColumnEnd };

// Every column draws on the ranks 0 to 19, in its own type and in the same order.
constexpr int kRanks = 20;

// Rank 9 gives the date 2020-3-11, the word "cb" and the number 3. The numbers run from -60 to 73,
// so a comparison of their texts as strings would give another order than that of the ranks.
std::string TextOf(uint32_t column, int rank) {
  if (column == kDate) return "2020-" + std::to_string(1 + rank / 4) + '-' + std::to_string(10 + rank % 4);
  if (column == kWord) return {static_cast<char>('a' + rank / 4), static_cast<char>('a' + rank % 4)};
  return std::to_string(rank * 7 - 60);
}

// The parameter turns the column images on or off, and the expected results are the same either
// way. ranks_ is the model: what goes into the database is also kept there, and the walk under a
// filter must give the ids that Having works out from it.
class ValueFilter : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    db_.definition.AddColumn("date", "DATE").multiValue = 1;
    db_.definition.AddColumn("integer", "NUMBER", 9).multiValue = 1;
    db_.definition.AddColumn("real", "NUMBER", 2);
    db_.definition.AddColumn("decimal", "NUMBER", 32);
    db_.definition.AddColumn("word", "CHAR").multiValue = 1;
    for (auto& [id, column] : db_.definition.columns) column.dict.imageColumn = GetParam();
    db_.Create();
    const DBStorePtr store = db_.OpenStore();
    for (uint32_t id = 1; id <= 300; ++id) {
      RecordBuilder record;
      for (const auto& [columnID, column] : db_.definition.columns) {
        std::vector<int>& ranks = ranks_[id][columnID];
        // Up to three values in a multi-value column, at most one in another. The entry is made
        // even when it stays empty, so Having also sees the records without a value.
        ranks.resize(random_() % (column.dict.multiValue ? 4 : 2));
        std::string keys;
        // The assignment inside the call puts the same rank into the model and, as a key, into the
        // record.
        for (int& rank : ranks) keys += KeyOf(column.dict, rank = Rank());
        record.Add(columnID, keys, ranks.size());
      }
      ASSERT_EQ(AppendRecord(*store, record.head, 0), id);
    }
    // The three words name the run from 5 to 9. The model drops the same five, which leaves 295
    // records.
    ASSERT_TRUE(DeleteRecords(*store, Words{5, 0, 9}) && FlushDBStore(*store));
    ranks_.erase(ranks_.find(5), ranks_.find(10));
    desc_ = db_.OpenData();
  }

  int Rank() { return static_cast<int>(random_() % kRanks); }

  static std::string KeyOf(const ZKS_ColumnDict& column, int rank) {
    if (column.columnId == kDate) return DateKey({2020, 1 + rank / 4, 10 + rank % 4, -1, -1, -1});
    const std::string text = TextOf(column.columnId, rank);
    return column.columnId == kWord ? WithNul(text) : NumberKey(text, column.widthCode);
  }

  Words Filtered(uint32_t column, int32_t operation, const std::string& text, bool exact = false) {
    const ZKS_DATAFlt filter{nullptr, nullptr, nullptr, nullptr, column, text.c_str(), exact, exact, operation};
    EXPECT_TRUE(ZKF_SetDBDataFilter(desc_.get(), &filter)) << text;
    return WalkIDs(desc_);
  }

  // The records with a value that satisfies the predicate; or, `negated`, the others.
  Words Having(uint32_t column, const std::function<bool(int)>& predicate, bool negated = false) {
    Words ids;
    for (auto& [id, columns] : ranks_) {
      // A record without values satisfies no predicate, so it is among the negated ones.
      if (std::ranges::any_of(columns[column], predicate) != negated) ids.push_back(id);
    }
    return ids;
  }

  std::mt19937 random_{5};
  RecordDatabase db_;
  DescriptorPtr desc_;
  std::map<uint32_t, std::map<uint32_t, std::vector<int>>> ranks_;
};

TEST_P(ValueFilter, AgreesWithAPredicate) {
  for (uint32_t column = kDate; column < kColumnEnd; ++column) {
    for (int trial = 0; trial < 10; ++trial) {
      const int a = Rank(), b = Rank(), c = Rank();
      const std::string bound = TextOf(column, a);
      // The value c, an empty item, then the range between a and b, whose ends may come in either
      // order: with a = 12, b = 5 and c = 2 the list takes rank 2 and the ranks 5 to 12.
      const std::string list = TextOf(column, c) + "\1\1" + bound + '\2' + TextOf(column, b);
      const auto listed = [&](int rank) { return rank == c || (rank >= std::min(a, b) && rank <= std::max(a, b)); };
      const bool exact = trial % 2;
      SCOPED_TRACE(list);
      EXPECT_EQ(Filtered(column, kFilterEqual, list, exact), Having(column, listed));
      // Operation 9 has to give the complement of the equal filter, with the records that have no
      // value in it.
      EXPECT_EQ(Filtered(column, 9, list, exact), Having(column, listed, true));
      EXPECT_EQ(Filtered(column, kFilterLess, bound, exact), Having(column, [&](int rank) { return rank < a; }));
      EXPECT_EQ(Filtered(column, kFilterLessOrEqual, bound, exact),
                Having(column, [&](int rank) { return rank <= a; }));
      EXPECT_EQ(Filtered(column, kFilterGreater, bound, exact), Having(column, [&](int rank) { return rank > a; }));
      EXPECT_EQ(Filtered(column, kFilterGreaterOrEqual, bound + '\2', exact),
                Having(column, [&](int rank) { return rank >= a; }));
      // An order takes one bound, so a list of several items gives no records.
      EXPECT_EQ(Filtered(column, kFilterGreater, list), Words{});
    }
    const auto any = [](int) { return true; };
    EXPECT_EQ(Filtered(column, kFilterEqual, ""), Having(column, any, true));
    EXPECT_EQ(Filtered(column, kFilterNotEqual, ""), Having(column, any));
  }
}

TEST_P(ValueFilter, TakesPeriodsPatternsAndCase) {
  const auto between = [&](uint32_t column, int low, int high) {
    return Having(column, [=](int rank) { return rank >= low && rank <= high; });
  };
  // March is the ranks 8 to 11, as 1 + 8 / 4 = 3. A date without a day stands for its whole
  // period: less ends at 7, less-or-equal takes in 11 and greater starts at 12. Taken exactly, it
  // equals none of the dates.
  EXPECT_EQ(Filtered(kDate, kFilterEqual, "2020-03"), between(kDate, 8, 11));
  EXPECT_EQ(Filtered(kDate, kFilterEqual, "2020-03", true), Words{});
  EXPECT_EQ(Filtered(kDate, kFilterLess, "2020-03"), between(kDate, 0, 7));
  EXPECT_EQ(Filtered(kDate, kFilterLessOrEqual, "2020-03"), between(kDate, 0, 11));
  EXPECT_EQ(Filtered(kDate, kFilterGreater, "2020-03"), between(kDate, 12, kRanks));
  EXPECT_EQ(Filtered(kDate, kFilterGreaterOrEqual, "2020-03"), between(kDate, 8, kRanks));
  // A bound without a year lies after every date, whatever the order asks for of its period.
  EXPECT_EQ(Filtered(kDate, kFilterEqual, "?%/3/11"), between(kDate, 9, 9));
  EXPECT_EQ(Filtered(kDate, kFilterLess, "?%/3/11"), between(kDate, 0, kRanks));
  EXPECT_EQ(Filtered(kDate, kFilterLessOrEqual, "?%/3/11"), between(kDate, 0, kRanks));
  EXPECT_EQ(Filtered(kDate, kFilterGreater, "?%/3/11"), Words{});
  EXPECT_EQ(Filtered(kDate, kFilterGreaterOrEqual, "DECEMBER"), Words{});
  EXPECT_EQ(Filtered(kWord, kFilterEqual, "c%"), between(kWord, 8, 11));
  EXPECT_EQ(Filtered(kWord, kFilterLessOrEqual, "c?"), between(kWord, 0, 11));
  EXPECT_EQ(Filtered(kWord, kFilterEqual, "CA"), between(kWord, 8, 8));
  EXPECT_EQ(Filtered(kWord, kFilterEqual, "CA", true), Words{});
  // A filter on an unknown column is accepted and lets all the records through.
  EXPECT_EQ(Filtered(kColumnEnd, kFilterEqual, "no such column").size(), ranks_.size());
}

TEST_P(ValueFilter, AsksTheHostForValuesAndWhetherToGoOn) {
  ZKS_DATAFlt filter{nullptr, nullptr, nullptr, nullptr, kWord, "yes", 0, 0, kFilterEqual};
  // The result is the count of values to read from the NUL-separated text: 1 stops after "no",
  // while the 2 for record 290 reaches "yes".
  filter.valueProc = [](void*, uint32_t id, const void** values) {
    *values = "no\0yes";
    return id == 290 ? 2 : 1;
  };
  ASSERT_TRUE(ZKF_SetDBDataFilter(desc_.get(), &filter));
  EXPECT_EQ(WalkIDs(desc_), Words{290});

  // Only every 256th record refused in a walk, of the 289 before the one that passes, asks.
  static int asked;
  // A lambda can use a static without capturing it, and one without captures converts to a
  // function pointer. The static outlives the test, which runs once for each parameter, so it has
  // to start from zero again.
  asked = 0;
  filter.interruptProc = [](void*) { return ++asked, 0; };
  ASSERT_TRUE(ZKF_SetDBDataFilter(desc_.get(), &filter));
  EXPECT_EQ(WalkIDs(desc_), Words{290});
  EXPECT_EQ(asked, 1);

  filter.interruptProc = [](void*) { return 1; };
  ASSERT_TRUE(ZKF_SetDBDataFilter(desc_.get(), &filter));
  int done = 1;
  // The host's 1 stops the walk. `done` starts at 1, so a 0 afterwards shows that the call itself
  // reported the walk as unfinished.
  EXPECT_EQ(ZKF_GetDBDataNextID(desc_.get(), 0, 0, UINT32_MAX, &done), 0U);
  EXPECT_FALSE(done);

  // The text is still "yes", which is no number, so the filter cannot be set on this column.
  filter.columnID = kInteger;
  EXPECT_FALSE(ZKF_SetDBDataFilter(desc_.get(), &filter));
  EXPECT_EQ(TakeError(), 18041);
}

INSTANTIATE_TEST_SUITE_P(ColumnImages, ValueFilter, testing::Bool());

}  // namespace
}  // namespace qmv::test
