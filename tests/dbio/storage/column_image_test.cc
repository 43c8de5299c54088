/*
 * Exercises the column image, ZUN_7.CEN, which holds values and weights of flagged columns apart
 * from the record image in ZUN_7.data. The tests append records through db_, then merge, remove or
 * alter columns, and look at the result in the raw files, in a reopened store or through a
 * descriptor. Fetch shows contents, WeightsOf weights, and FilterIDs which records have a value.
 * SetWeight goes below that interface and writes into the image itself.
 */
#include "storage/columns/column_image.h"

#include "record_test_support.h"

namespace qmv::test {
namespace {

using namespace std::string_literals;
using Weights = std::map<uint32_t, float>;

// The tests rely on identifiers counting from 1 in the order of the AddColumn calls in SetUp:
// kCode is 4, and its entry in the store's column array stands at kCode - 1.
enum : uint32_t { kTitle = 1, kBody, kBlob, kCode, kPlain };

class ColumnImages : public testing::Test {
 protected:
  // Covers the combinations: title has image and weight, body only a weight, blob and code only an
  // image, plain neither. The flags are set before the first record, since a database that has
  // records gets no column image later.
  void SetUp() override {
    ZKS_ColumnDict& title = db_.definition.AddColumn("title", "PHRASE");
    title.imageColumn = title.weighted = 1;
    db_.definition.AddColumn("body", "DOCUMENT").weighted = 1;
    db_.definition.AddColumn("blob", "BIT").imageColumn = 1;
    db_.definition.AddColumn("code", "CHAR").imageColumn = 1;
    db_.definition.AddColumn("plain", "CHAR");
    db_.Create();
    full_.Add(kTitle, "hi").AddDocument(kBody, "body").AddDocument(kBlob, "bits").Add(kCode, "c").Add(kPlain, "p");
  }

  // Overwrites a weight where it lies. The entry is a local copy that is not written back to the
  // index, so the image must keep its position, which the comparison with `before` checks. A
  // failed ASSERT leaves only this method; the calling test goes on.
  void SetWeight(uint32_t id, uint32_t columnID, float weight) {
    const DBStorePtr store = db_.OpenStore();
    ZKS_RecordEntry entry;
    ASSERT_TRUE(GetRecordEntry(store->index, id, entry));
    const ZKS_ImagePiece piece{columnID, {reinterpret_cast<const uint8_t*>(&weight), sizeof weight}};
    const uint64_t before = entry.imagePosition;
    ASSERT_TRUE(BuildColumnImage(store->images, {&piece, 1}, entry.imagePosition, true));
    EXPECT_EQ(entry.imagePosition, before);
    store->dirty = true;
  }

  // The list ends with the pair of column 0, the record's own weight, which is stored before the
  // loop stops: {kBody, 1}, {0, 1} gives both keys. A null answer gives an empty map.
  static Weights WeightsOf(const DescriptorPtr& desc, uint32_t id, bool recordWeightOnly = false) {
    Weights weights;
    const ZKS_DATAWeight* pair = ZKF_GetDBDataWeight(desc.get(), id, recordWeightOnly);
    for (; pair && !weights.contains(0); ++pair) weights[uint32_t{pair->columnID}] = pair->weight;
    return weights;
  }

  // With a null value the filter asks for presence: kFilterNotEqual finds the records with a value
  // in the column, kFilterEqual those without. Each call opens a new descriptor and so meets the
  // files as they are now.
  Words FilterIDs(uint32_t columnID, int32_t operation) {
    const DescriptorPtr desc = db_.OpenData();
    const ZKS_DATAFlt filter{nullptr, nullptr, nullptr, nullptr, columnID, nullptr, 0, 0, operation};
    EXPECT_TRUE(ZKF_SetDBDataFilter(desc.get(), &filter));
    return WalkIDs(desc);
  }

  RecordDatabase db_;
  RecordBuilder full_;
};

TEST_F(ColumnImages, HaveFixedBytes) {
  db_.Append(full_);
  const std::string file = db_.dir.Read("ZUN_7.CEN");
  EXPECT_EQ(LoadLE<float>(file.data()), 6.1F);
  EXPECT_EQ(WordsOf(file.substr(20, 36)), (Words{0, 0, 0, static_cast<uint32_t>(file.size()), 0, 4, 0, 56, 0}));
  EXPECT_EQ(file.substr(58, 32), "\1\0\0\0PHRASE\0\0\0\2\0\0\2\0\0\0DOCUMENT\0\0\0\0"s);
  EXPECT_TRUE(file.ends_with("\xFF\xFF\xFF\xFF\1\2hi\0\0\x80\x3F\1\1c"s));
}

TEST_F(ColumnImages, ADatabaseWithRecordsNeverGetsThem) {
  // A copy, not a reference, because the loop below clears the flags that are put back after the
  // first record.
  const auto columns = db_.definition.columns;
  for (auto& [id, column] : db_.definition.columns) column.dict.imageColumn = column.dict.weighted = 0;
  db_.Append(full_);
  db_.definition.columns = columns;
  db_.Append(full_);
  EXPECT_FALSE(db_.dir.Has("ZUN_7.CEN"));
}

TEST_F(ColumnImages, KeepEachWeightThroughOtherWeightsAndMerges) {
  db_.Append(full_);
  db_.Append(RecordBuilder().Add(kCode, "only"));
  // Title is weighted too, but has no pair until a weight is set for it.
  EXPECT_EQ(WeightsOf(db_.OpenData(), 1), (Weights{{0, 1}, {kBody, 1}}));
  EXPECT_EQ(WeightsOf(db_.OpenData(), 2), (Weights{{0, 1}}));
  SetWeight(1, kBody, 0.5F);
  SetWeight(1, kTitle, 0.25F);
  ASSERT_TRUE(db_.Merge(1, RecordBuilder().Add(kTitle, "a longer title")));
  ASSERT_TRUE(db_.Merge(2, RecordBuilder().AddDocument(kBody, "late")));

  const DescriptorPtr desc = db_.OpenData();
  EXPECT_EQ(WeightsOf(desc, 1), (Weights{{0, 1}, {kTitle, 0.25F}, {kBody, 0.5F}}));
  EXPECT_EQ(WeightsOf(desc, 1, true), (Weights{{0, 1}}));
  EXPECT_EQ(WeightsOf(desc, 2), (Weights{{0, 1}, {kBody, 1}}));

  ASSERT_TRUE(Select(desc, nullptr, {kTitle}, kDataRaw));
  // 0.25F is 0x3E800000, in little-endian order 00 00 80 3E, and stands before the text. The
  // literal is split because the "a" that follows would be read as one more digit of \x3E.
  EXPECT_EQ(Fetch(desc, 1), (RecordContents{{kTitle,
                                             {"\0\0\x80\x3E"
                                              "a longer title"s}}}));
  EXPECT_EQ(ZKF_GetDBDataRecord(desc.get(), 1)->columns[0].weightMode, kWeightThenText);
  ASSERT_TRUE(Select(desc, nullptr, {kTitle}, kDataRawAllImages));
  EXPECT_EQ(Fetch(desc, 1).size(), 4U);
}

// Weights live in the column image alone and change where they lie. New values of an image column move the image, so
// that it changes with the record when the record's entry is written; a merge that leaves the image columns as they
// were keeps the image in its extent. The record's image moves at every merge, so that readers of the entry of before
// read the record of before.
TEST_F(ColumnImages, MoveWithTheirRecordOnlyWhenTheirValuesChange) {
  db_.Append(full_);
  const auto entryOf = [&] {
    ZKS_RecordEntry entry;
    EXPECT_TRUE(GetRecordEntry(db_.OpenStore()->index, 1, entry));
    return entry;
  };
  const std::tuple<uint32_t, const char*, bool> merges[] = {{kPlain, "q", false}, {kCode, "d", true}};
  for (const auto& [column, value, moves] : merges) {
    SCOPED_TRACE(column);
    const ZKS_RecordEntry before = entryOf();
    ASSERT_TRUE(db_.Merge(1, RecordBuilder().Add(column, value)));
    const ZKS_RecordEntry after = entryOf();
    EXPECT_EQ(after.imagePosition != before.imagePosition, moves);
    EXPECT_NE(after.position, before.position);
    EXPECT_EQ(Fetch(db_.OpenPrinted({column}), 1)[column], std::vector<std::string>{value});
  }
}

TEST_F(ColumnImages, ServeWithoutTheRecordImage) {
  db_.Append(full_);
  // Title and code are answered from the column image; asking for plain as well needs the file
  // that is cut here, so that read fails.
  CutFile(db_.dir.PathOf("ZUN_7.data"), db_.dir.Read("ZUN_7.data").find("body"));
  EXPECT_EQ(Fetch(db_.OpenPrinted({kCode, kTitle, kCode}), 1), (RecordContents{{kTitle, {"hi"}}, {kCode, {"c"}}}));
  EXPECT_TRUE(Fetch(db_.OpenPrinted({kCode, kPlain}), 1).contains(0));
}

TEST_F(ColumnImages, AskingForWeightsDoesNotLiftTheAccessCheck) {
  full_.head.securityCode = 1;
  db_.Append(full_);
  const DescriptorPtr desc = db_.OpenPrinted({kCode});
  const ZKS_DATACtrl stranger{};
  // The weights are asked for before the fetch, so that whatever this leaves in the descriptor is
  // there when access is checked.
  ASSERT_TRUE(Select(desc, &stranger, {kCode}));
  ASSERT_FALSE(WeightsOf(desc, 1).empty());
  EXPECT_EQ(Fetch(desc, 1), Failure(18010));
}

TEST_F(ColumnImages, AColumnWhoseModeChangesLosesItsImage) {
  db_.Append(full_);
  db_.definition.columns[kTitle].dict.weighted = 0;
  db_.DropColumn(kBlob);
  const auto identifiers = [&] {
    Words ids;
    const DBStorePtr store = db_.OpenStore();
    for (const ZKS_ColumnEntry& column : store->images.columns) ids.push_back(column.columnID);
    return ids;
  };
  // A lost column leaves a 0 in its slot, so that the others keep theirs; Rebuild closes the gaps.
  // Title, still flagged as an image column, comes back at the end once the only record is gone
  // and the columns are altered again.
  EXPECT_EQ(identifiers(), (Words{0, kBody, 0, kCode}));
  EXPECT_EQ(Fetch(db_.OpenPrinted({kCode}), 1), (RecordContents{{kCode, {"c"}}}));
  ASSERT_TRUE(db_.Rebuild());
  EXPECT_EQ(identifiers(), (Words{kBody, kCode}));
  EXPECT_EQ(Fetch(db_.OpenPrinted({kCode}), 1), (RecordContents{{kCode, {"c"}}}));

  ASSERT_TRUE(db_.Remove({1}));
  db_.DropColumn(kPlain);
  EXPECT_EQ(identifiers(), (Words{kBody, kCode, kTitle}));
}

TEST_F(ColumnImages, AColumnThatTakesARemovedOnesIdentifierStartsEmpty) {
  db_.Append(full_);
  const uint32_t removed = kCode;
  const ZKS_CreateDBColumn added = DefinitionOfEntry(db_.OpenStore()->data.columns[kCode - 1]);
  ZKS_AlterDB request{};
  request.databaseID = db_.kID;
  // With both changes in one request the new column takes identifier 4 again. The record must show
  // nothing there, neither the old "c" nor a failure.
  request.removedCount = request.addedCount = 1;
  request.removedColumns = &removed;
  request.addedColumns = &added;
  ASSERT_TRUE(AlterDBColumns(request, db_.dir.path(), nullptr));
  EXPECT_EQ(Fetch(db_.OpenPrinted({kCode}), 1), RecordContents{});
}

TEST_F(ColumnImages, TellTheFilterWhoHasAValue) {
  db_.Append(full_);
  db_.Append(full_);
  db_.Append(RecordBuilder().Add(kCode, "only"));
  SetWeight(2, kBody, 0.5F);
  EXPECT_EQ(FilterIDs(kTitle, kFilterNotEqual), (Words{1, 2}));  // A text is no weight.
  EXPECT_EQ(FilterIDs(kBlob, kFilterEqual), Words{3});
  EXPECT_EQ(FilterIDs(kBody, kFilterNotEqual), Words{2});  // A weight of 1 counts as none,
  PatchFile<uint32_t>(db_.dir.PathOf("ZUN_7.data"), 64, kAddressLimit29);
  EXPECT_EQ(FilterIDs(kBody, kFilterNotEqual), (Words{1, 2}));  // but not in this storage mode.
}

}  // namespace
}  // namespace qmv::test
