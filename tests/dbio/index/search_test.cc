/*
 * Exercises search over a column's index, from opening a handle and finding keys to reading a
 * key's records and positions through objects. Expected results come from simple models over the
 * full set of keys, from fixed tables, or from an undisturbed run that is repeated with injected
 * faults. An object is made from the key that its handle stands on and from then on reads by
 * itself. The last cases alter bytes of a saved index and require damage to be reported.
 */
#include <zunkit/fault.h>

#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "column_index.h"

namespace qmv::test {
namespace {

using IndexSearch = ColumnIndexTest;

std::string RandomText(std::mt19937& random, std::string_view letters, size_t longest) {
  std::string text(1 + random() % longest, ' ');
  for (char& c : text) c = letters[random() % letters.size()];
  return text;
}

// The set drops repeats, so the loop runs until 700 different keys exist. They use only b to e,
// which lets search texts with a or f fall before or behind all of them.
std::set<std::string> RandomKeys(std::mt19937& random) {
  std::set<std::string> keys;
  while (keys.size() < 700) keys.insert(RandomText(random, "bcde", 7));
  return keys;
}

template <typename Accept>
Keys Filter(const std::set<std::string>& keys, Accept accept) {
  // The set is in order already, so the accepted keys come out in the order in which a search
  // lists them.
  Keys accepted;
  std::ranges::copy_if(keys, std::back_inserter(accepted), accept);
  return accepted;
}

bool Matches(std::string_view key, std::string_view pattern) {
  if (pattern.empty()) return key.empty();
  // A % either stands for nothing or takes one character and stays. So "b%d" matches "bcd" by
  // taking c and then standing for nothing. The branching is affordable only because keys and
  // patterns are a few characters long.
  if (pattern[0] == '%') return Matches(key, pattern.substr(1)) || (!key.empty() && Matches(key.substr(1), pattern));
  return !key.empty() && (pattern[0] == '?' || pattern[0] == key[0]) && Matches(key.substr(1), pattern.substr(1));
}

TEST_F(IndexSearch, PatternsAndStepsAgreeWithBruteForce) {
  std::mt19937 random(1);
  const std::set<std::string> keys = RandomKeys(random);
  const Keys sorted(keys.begin(), keys.end());
  Create("CHAR");
  AddKeys(sorted);
  const DescPtr desc = OpenSearch();
  for (int round = 0; round < 400; ++round) {
    const std::string pattern = RandomText(random, "bcde%%?", 5);
    // "%?" has a meaning of its own, and wildcards alone list all keys.
    if (pattern.find("%?") != pattern.npos || pattern.find_first_not_of("%?") == pattern.npos) continue;
    ASSERT_EQ(FindKeys(desc, pattern.c_str()), Filter(keys, [&](auto& key) { return Matches(key, pattern); }))
        << pattern;
  }
  for (int round = 0; round < 400; ++round) {
    const std::string text = RandomText(random, "abcdef", 5);
    // Steps run from 1 to 150 forwards, or from 0 to 149 backwards.
    const int steps = random() % 2 ? 1 + random() % 150 : -(random() % 150);
    // The start is the first key not below the text, whether or not the text is a key itself.
    const int count = sorted.size(), from = std::ranges::lower_bound(sorted, text) - sorted.begin();
    // Beyond the last key there is nothing to step from, so nothing is expected in either
    // direction. Elsewhere the steps stop at the ends of the list.
    const int first = from == count ? count : std::clamp(from + steps, 0, count);
    // A mode counts the starting key too: 3 steps forwards are mode 4, none are mode -1, and 3
    // backwards are mode -4.
    ASSERT_EQ(FindKeys(desc, text.c_str(), steps > 0 ? steps + 1 : steps - 1),
              Keys(sorted.begin() + first, sorted.end()))
        << text << " " << steps;
  }
}

TEST_F(IndexSearch, RangesAgreeWithBruteForce) {
  std::mt19937 random(2);
  const std::set<std::string> keys = RandomKeys(random);
  Create("CHAR");
  AddKeys({keys.begin(), keys.end()});
  const DescPtr desc = OpenSearch();
  for (int round = 0; round < 1500; ++round) {
    std::string low = round % 7 == 1 ? "" : RandomText(random, "abcdef", 3);
    // Over seven rounds, one has no low bound, one has no high bound and one has two equal bounds;
    // random texts alone would seldom meet these.
    std::string high = round % 7 == 2 ? "" : round % 7 == 3 ? low : RandomText(random, "abcdef", 3);
    bool withLow = random() % 2, withHigh = random() % 2;
    const bool inside = random() % 2;
    SCOPED_TRACE(testing::Message() << low << " " << withLow << " " << high << " " << withHigh << " " << inside);
    const Keys found = FindKeys(desc, {low.c_str(), withLow, high.c_str(), withHigh, inside});

    // The search was given the bounds in the order drawn, so it has to exchange them itself, each
    // together with its flag.
    if (!high.empty() && low > high) {
      std::swap(low, high);
      std::swap(withLow, withHigh);
    }
    ASSERT_EQ(found, Filter(keys, [&](const std::string& key) {
                // Equal bounds of which one is included and the other not contradict each other,
                // and nothing is found.
                if (low == high && withLow != withHigh) return false;
                // A key equal to a bound follows that bound's flag alone, also when the keys
                // outside the range are asked for.
                if (key == low || key == high) return key == low ? withLow : withHigh;
                return (key > low && (high.empty() || key < high)) == inside;
              }));
  }
}

TEST_F(IndexSearch, TextsFindWhatTheirModeSays) {
  const Keys all = {"12", "12.5", "120", "a%b", "a\\b", "ab", "abc", "admin", "axb", "ba"};
  Create("CHAR");
  AddKeys(all);
  const DescPtr desc = OpenSearch();
  // Each text is listed with its mode and with the keys that a walk from the first hit to the end
  // gives.
  struct Case {
    const char* text;
    int32_t mode;
    Keys expected;
  };
  for (const Case& c : std::vector<Case>{
           {"AB", kFindExact, {"ab"}},
           {"ab", kFindPattern, {"ab"}},  // An exact hit has no next key.
           {"a%b", kFindPattern, {"a%b", "a\\b", "ab", "axb"}},
           {"a%b", kFindExact, {"a%b"}},
           {"a\\%b", kFindPattern, {"a%b"}},
           {"a\\%%", kFindPattern, {"a%b"}},
           {"a\\\\b", kFindExact, {"a\\b"}},
           {"12.%", kFindPattern, {"12", "12.5"}},
           {"$user", kFindExact, {"admin"}},
           {" ? ", kFindExact, all},
           {nullptr, kFindPattern, all},
           {"ad%", 2, {"axb", "ba"}},
           {"ay%", -2, {"axb", "ba"}},  // Without a match, from where the text would lie.
           {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", -1, {"ba"}},
           {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 2, {}},
       }) {
    EXPECT_EQ(FindKeys(desc, c.text, c.mode), c.expected) << TextOrEmpty(c.text) << " " << c.mode;
  }

  // An excluded pattern excludes all that match it: ab and abc are left out, and the range begins
  // with admin. An included one takes in all its matches, here axb.
  EXPECT_EQ(FindKeys(desc, {"ab%", 0, "ax%", 1, 1}), (Keys{"admin", "axb"}));
  // Outside the range and without the keys that match either bound, only ba is left.
  EXPECT_EQ(FindKeys(desc, {"12%", 0, "a%", 0, 0}), (Keys{"ba"}));
  EXPECT_EQ(FindKeys(desc, {"120", 0, "a\\%b", 1, 1}), (Keys{"a%b"}));
  // A plain low bound that is excluded stays out before a high pattern that may match anywhere.
  EXPECT_EQ(FindKeys(desc, {"ab", 0, "%b", 1, 1}), (Keys{"abc", "admin", "axb"}));
  EXPECT_EQ(FindKeys(desc, {"ab", 1, "%b", 1, 1}), (Keys{"ab", "abc", "admin", "axb"}));

  const int32_t keepCase = 1;
  // With this option the text keeps its capitals, and the stored keys are in small letters.
  EXPECT_EQ(FindKeys(DescPtr(ZKF_OpenDBIndex(kDatabase, column_, dir_.path().c_str(), &keepCase, 0)), "AB"), Keys{});
}

// A search text is folded by its character set: ASCII capitals are lowered, and a character of two bytes stays whole
// though its second byte is an ASCII capital.
TEST_F(IndexSearch, SearchTextsFoldTheirCaseByTheirCharacterSet) {
  // Set before the index is created, so that storing and searching use the same character set.
  database_.dict.charset = database_.dict.wordParse.charset = kCharsetGB18030;
  Create("CHAR");
  // Lowering byte by byte would turn 0x41 into 0x61 and so name another character, which none of
  // the keys holds.
  const std::string wide = "\x81\x41";  // Its second byte is 'A'.
  AddKeys({"abc", "ab" + wide, "ab" + wide + "c"});
  const DescPtr desc = OpenSearch();
  for (const auto& [text, found] : std::vector<std::pair<std::string, std::string>>{
           {"ABC", "abc"}, {"AB" + wide, "ab" + wide}, {"Ab" + wide + "C", "ab" + wide + "c"}}) {
    EXPECT_EQ(FindKeys(desc, text.c_str(), kFindExact), Keys{found}) << text;
  }
}

TEST_F(IndexSearch, TermsKnowTheirCharactersAndWideTermsEndAnAsciiPattern) {
  Create("DOCUMENT");
  AddKeys({" ", "data", "é", "éa", "中国人"});
  const DescPtr desc = OpenSearch();
  // The key of a single blank is stored but not listed.
  EXPECT_EQ(FindKeys(desc, ""), (Keys{"data", "é", "éa", "中国人"}));
  EXPECT_EQ(FindKeys(desc, "%人"), Keys{"中国人"});
  // The walk ends at the first term with a wide character, so "éa" is not reached although it ends
  // in a.
  EXPECT_EQ(FindKeys(desc, "%a"), Keys{"data"});

  ZKS_INDEXInfo info;
  for (const auto& [term, characters] : {std::pair{"data", 1}, {"éa", 1}, {"中国人", 3}}) {
    EXPECT_STREQ(ZKF_FindDBIndexFirst(desc.get(), term, kFindExact, &info), term);
    EXPECT_EQ(info.characterCount, characters) << term;
    EXPECT_STREQ(ZKF_FindDBIndexCurrent(desc.get(), nullptr), term);
  }
  EXPECT_STREQ(ZKF_FindDBIndexNext(desc.get(), &info), "");
  // Past the last key the info is cleared as well; the sum is zero only if both fields are.
  EXPECT_EQ(info.valid + info.recordCount, 0u);
}

TEST_F(IndexSearch, DatesWithOpenPartsArePatterns) {
  Create("DATE");
  {
    // The writer is released at the end of this scope, before the search handle is opened.
    const IndexPtr index = OpenWriter();
    for (ZKS_Date date :
         {ZKS_Date{2007, 5, 4}, {2008, 1, 9}, {2008, 5, 4}, {2008, 5, 20}, {2009, 1, 1}, {2009, 6, 1}}) {
      PackedDate key;
      ZKF_ComposeDate(&date, key.data());
      ASSERT_TRUE(AddRecords(*index, key.data(), {1}));
    }
  }
  // Replaces the host's reading of dates: a part of -1 is open, so "any May" fixes nothing but the
  // month.
  host_.parseDate = [](const char* text, ZKS_Date* date) {
    *date = {-1, 5, -1, -1, -1, -1};
    return std::string_view(text) == "any May";
  };
  const DescPtr desc = OpenSearch();
  // The keys are cut after the day, since "2008.05.04" has ten characters.
  const auto days = [](Keys keys) {
    for (std::string& key : keys) key.resize(10);
    return keys;
  };
  EXPECT_EQ(days(FindKeys(desc, "2008.05")), (Keys{"2008.05.04", "2008.05.20"}));
  // An exact search does not take the open day as a pattern, and no stored date lacks its day.
  EXPECT_EQ(days(FindKeys(desc, "2008.05", kFindExact)), Keys{});
  EXPECT_EQ(days(FindKeys(desc, "any May")), (Keys{"2007.05.04", "2008.05.04", "2008.05.20"}));
  // The whole of January 2008 is excluded with the low bound, and the whole of January 2009 is
  // included with the high one.
  EXPECT_EQ(days(FindKeys(desc, {"2008.01", 0, "2009.01", 1, 1})), (Keys{"2008.05.04", "2008.05.20", "2009.01.01"}));
  // Open parts are not compared, so the month alone decides. After May lies only 2009.06.01;
  // before it lie 2008.01.09 and 2009.01.01, although both come after a May in time.
  EXPECT_EQ(days(FindKeys(desc, {"any May", 0, nullptr, 0, 1})), Keys{"2009.06.01"});
  EXPECT_EQ(days(FindKeys(desc, {nullptr, 0, "any May", 0, 1})), (Keys{"2008.01.09", "2009.01.01"}));
}

TEST_F(IndexSearch, NumbersOfEveryKindSortByValue) {
  for (const auto& [code, kind] :
       {std::pair{0, kNumberFloat}, {100, kNumberDouble}, {9, kNumberInt32}, {18, kNumberLarge}, {32, kNumberBCD32}}) {
    Create("NUMBER", nullptr, code, kind);
    // As texts "100" would come before "20" and "-3" before "-40", so the expected order shows
    // that values are compared.
    for (const char* text : {"100", "-3", "20", "-40", "0"}) {
      ZKU_Number number;
      ASSERT_TRUE(ZKF_InputNumber(text, &number, 0, kind, kCharsetUTF8));
      ASSERT_TRUE(AddRecords(*OpenWriter(), &number, {1}));
    }
    // The low bound is excluded, which leaves out -40 itself.
    EXPECT_EQ(FindKeys(OpenSearch(), {"-40", 0, "100", 1, 1}), (Keys{"-3", "0", "20", "100"})) << code;
  }
}

TEST_F(IndexSearch, OptionsTurnBlankAndBadTextsIntoEmptyResults) {
  Create("NUMBER", nullptr, 102, kNumberDouble);
  const double stored = 1.25;
  ASSERT_TRUE(AddRecords(*OpenWriter(), &stored, {1}));
  const DescPtr desc = OpenSearch();
  // Without the options a blank text lists all keys and a text that is no number fails.
  EXPECT_EQ(FindKeys(desc, " "), Keys{"1.25"});
  EXPECT_EQ(desc->findKind, UINT32_MAX);
  EXPECT_EQ(FindKeys(desc, "x"), Keys{"(failed)"});

  desc->blankFindsNothing = desc->badTextFindsNothing = 1;
  EXPECT_EQ(FindKeys(desc, " "), Keys{});
  // Both kinds of text give an empty result now, and this flag is what tells them apart.
  EXPECT_TRUE(desc->lastTextWasBlank);
  EXPECT_EQ(FindKeys(desc, "x"), Keys{});
  EXPECT_FALSE(desc->lastTextWasBlank);

  desc->convertOnly = 1;
  // The stored 1.25 lies within these bounds, yet nothing is listed, because the search stops
  // after converting them.
  EXPECT_EQ(FindKeys(desc, {"1", 1, "2.5", 1, 1}), Keys{});
  // The two converted bounds stand one after the other in the key buffer, so the high one begins
  // after the first double.
  EXPECT_EQ(LoadLE<double>(desc->key + sizeof(double)), 2.5);
}

TEST_F(IndexSearch, ObjectsGiveRecordsAndPositionsAfterTheSearchHasMovedOn) {
  for (const int32_t invertMode : {0, 1, 2}) {
    database_.dict.invertMode = invertMode;
    Create("DOCUMENT");
    // The second list runs from 250 to 269 and so crosses 256, where the upper bits of the records
    // change.
    for (const IDs& ids : {IDs{300}, Consecutive(250, 20)}) {
      const std::string term = "term" + std::to_string(ids.size());
      ASSERT_TRUE(AddRecords(*OpenWriter(), term.c_str(), ids));
      const DescPtr desc = OpenSearch();
      ZKS_INDEXInfo info;
      ASSERT_EQ(ZKF_FindDBIndexFirst(desc.get(), term.c_str(), kFindExact, &info), term);
      EXPECT_EQ(info.recordCount, ids.size());
      EXPECT_EQ(info.positionCount, ids.size());
      EXPECT_EQ(info.highestRecordID, ids.back());
      EXPECT_EQ(ReadRecords(desc.get()), ids);

      // Filled with 0xAA, so that an object which relied on zeroed memory would go wrong.
      ByteVector memory(ZKF_SizeDBIndexObject(), 0xAA);
      IDXOBJECT* const object =
          ZKF_MakeDBIndexObject(desc.get(), reinterpret_cast<IDXOBJECT*>(memory.data()), kObjectBlocks, 1, nullptr);
      // Moves the handle away from the term. The object must go on reading the key it was made
      // for.
      FindKeys(desc, "");
      ZKS_INDEXInvert invert;
      ASSERT_EQ(ZKF_SeekDBIndexInvert(object, 0, &invert), static_cast<int32_t>(ids.size()));
      // The first group holds the highest records: both 300 and 269 have the upper part 256.
      EXPECT_EQ(invert.groups[0] & ~255u, 256u);
      // Entries run from the highest record down and hold only its lower byte, so each is compared
      // with the list read backwards.
      for (auto id = ids.rbegin(); id != ids.rend(); ++id, invert.entries = invert.entries + 1) {
        EXPECT_EQ(*invert.entries & 255, *id & 255);
        ASSERT_EQ(ZKF_GetDBIndexAttribs(object, &invert, 0), 1);
        ASSERT_EQ(uint32_t{invert.attributeLength}, 6u);
        EXPECT_EQ(static_cast<const uint16_t*>(invert.attributes)[2], *id);
      }
      // The loop has moved one entry past the last, which is refused and does not read beyond the
      // block.
      EXPECT_EQ(ZKF_GetDBIndexAttribs(object, &invert, 0), -1);
      EXPECT_EQ(LastPrompt(), "2025");
      EXPECT_EQ(ZKF_SeekDBIndexInvert(object, 0, &invert), 0);
      ZKF_FreeDBIndexObject(object);
      // Freeing an object in the caller's memory clears that memory and leaves it with the caller.
      EXPECT_EQ(memory, ByteVector(memory.size()));
    }
  }
}

// A reader takes over the memory of the last one freed: what that one had read or left half read must not show.
TEST_F(IndexSearch, ReadersMadeAfterFreedOnesStartAfresh) {
  database_.dict.invertMode = 1;
  Create("DOCUMENT");
  const IDs many = Consecutive(1, 5000);
  ASSERT_TRUE(AddRecords(*OpenWriter(), "many", many));
  // This record is also one of the first key's 5000, so it is the length of the result that gives
  // away leftovers.
  ASSERT_TRUE(AddRecords(*OpenWriter(), "one", {4321}));
  const DescPtr desc = OpenSearch();
  // The second round makes its reader after one that was freed in the middle of its list.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(ZKF_FindDBIndexFirst(desc.get(), "many", kFindExact, nullptr), std::string("many"));
    const ObjectPtr halfRead(ZKF_MakeDBIndexObject(desc.get(), nullptr, kObjectBlocks, 0, nullptr));
    ZKS_INDEXInvert invert;
    ASSERT_GT(ZKF_SeekDBIndexInvert(halfRead.get(), 0, &invert), 0);
    ASSERT_GT(ZKF_GetDBIndexAttribs(halfRead.get(), &invert, 0), 0);
  }
  ASSERT_EQ(ZKF_FindDBIndexFirst(desc.get(), "one", kFindExact, nullptr), std::string("one"));
  EXPECT_EQ(ReadRecords(desc.get()), IDs{4321});
  ASSERT_EQ(ZKF_FindDBIndexFirst(desc.get(), "many", kFindExact, nullptr), std::string("many"));
  EXPECT_EQ(ReadRecords(desc.get()), many);
  ASSERT_EQ(ZKF_FindDBIndexFirst(desc.get(), "one", kFindExact, nullptr), std::string("one"));
  EXPECT_EQ(ReadRecords(desc.get()), IDs{4321});
}

using IndexSearchThread = IndexSearch;

// A thread keeps the object that it frees for the next one that it makes: objects freed on another thread than the one
// that made them, or held alive beside others, each give their own key's records.
TEST_F(IndexSearchThread, ObjectsFreedElsewhereOrHeldTogetherGiveTheirOwnRecords) {
  database_.dict.invertMode = 1;
  Create("DOCUMENT");
  const IDs many = Consecutive(1, 3000);
  ASSERT_TRUE(AddRecords(*OpenWriter(), "many", many));
  ASSERT_TRUE(AddRecords(*OpenWriter(), "one", {4321}));
  constexpr int kThreads = 4;
  std::vector<DescPtr> descs;
  // Each thread gets a handle of its own, since a handle stands on one key at a time.
  for (int i = 0; i < kThreads; ++i) descs.push_back(OpenSearch());

  std::mutex mutex;
  std::vector<IDXOBJECT*> handedOn;  // Each is freed by whichever thread takes it next.
  const auto readKeyWhileOthersComeAndGo = [&](ZKS_INDEXDesc* desc) {
    for (int round = 0; round < 20; ++round) {
      ASSERT_EQ(ZKF_FindDBIndexFirst(desc, "many", kFindExact, nullptr), std::string("many"));
      IDXOBJECT* const held = ZKF_MakeDBIndexObject(desc, nullptr, kObjectRecords, 0, nullptr);
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(ReadRecords(desc), many);
      ASSERT_EQ(ZKF_FindDBIndexFirst(desc, "one", kFindExact, nullptr), std::string("one"));
      EXPECT_EQ(ReadRecords(desc), IDs{4321});
      // One place more than needed, so that a surplus record would show in the count.
      IDs ids(many.size() + 1);
      EXPECT_EQ(ZKF_GetDBIndexRecords(held, ids.data(), static_cast<int32_t>(ids.size())), many.size());
      EXPECT_TRUE(std::equal(many.begin(), many.end(), ids.begin()));

      const std::scoped_lock lock(mutex);
      handedOn.push_back(held);
      ZKF_FreeDBIndexObject(handedOn.front());
      handedOn.erase(handedOn.begin());
    }
  };
  {
    // The threads are joined when this scope ends, before the handles they use are released.
    std::vector<std::jthread> threads;
    for (const DescPtr& desc : descs) threads.emplace_back(readKeyWhileOthersComeAndGo, desc.get());
  }
  for (IDXOBJECT* object : handedOn) ZKF_FreeDBIndexObject(object);
}

// Search handles read the tree's pages in place from the process's read cache, and measure each leaf once for all of
// them; a change that rewrites the leaves is measured afresh by the next reader.
TEST_F(IndexSearch, HandlesThatShareLeavesAgreeBeforeAndAfterAChange) {
  std::mt19937 random(2);
  const std::set<std::string> before = RandomKeys(random);
  Create("CHAR");
  AddKeys(Keys(before.begin(), before.end()));
  const Keys all(before.begin(), before.end());
  const DescPtr first = OpenSearch();
  ASSERT_EQ(FindKeys(first, "%"), all);
  EXPECT_EQ(FindKeys(OpenSearch(), "%"), all);

  // Longer keys among the old ones, so that every leaf changes and some split.
  std::set<std::string> after = before;
  {
    // The writer is saved and released within this scope, while the first search handle stays open
    // across the change.
    const IndexPtr writer = OpenWriter();
    for (const std::string& key : before) {
      // The old keys have no z, so each longer key is new and the index grows to twice its keys.
      const std::string longer = key + "zz";
      ASSERT_TRUE(AddRecords(*writer, longer.c_str(), {1}));
      after.insert(longer);
    }
    ASSERT_TRUE(SaveIndexHandle(*writer));
  }
  EXPECT_EQ(FindKeys(OpenSearch(), "%"), Keys(after.begin(), after.end()));
}

TEST_F(IndexSearch, WrongCallsNameTheirCheck) {
  Create("CHAR");
  AddKeys({"a"});
  const DescPtr desc = OpenSearch(), none(ZKF_OpenDBIndex(kDatabase, 0, nullptr, nullptr, 0));
  // Gives the number in the prompt if the call was refused as a wrong call, and 0 otherwise. The
  // call is an argument, so it has already run when the error is looked at.
  const auto mark = [](bool refused) { return refused && Z_GetLastError() == 17496 ? std::stoi(LastPrompt()) : 0; };
  uint32_t id;
  ZKS_INDEXLimit limit;
  EXPECT_EQ(mark(!ZKF_OpenDBIndex(0, 1, nullptr, nullptr, 0)), 2040);
  EXPECT_EQ(mark(!ZKF_FindDBIndexFirst(nullptr, "a", 0, nullptr)), 2041);
  EXPECT_EQ(mark(!ZKF_FindDBIndexFirstEx(desc.get(), nullptr, nullptr)), 2042);
  EXPECT_EQ(mark(ZKF_FindDBIndexLimit(none.get(), "REC", nullptr, nullptr, &limit) < 0), 2045);
  EXPECT_EQ(mark(!ZKF_ObjectDBIndexLimit(desc.get(), nullptr, 1, 0, nullptr)), 2030);
  EXPECT_EQ(mark(!ZKF_MakeDBIndexObject(desc.get(), nullptr, 3, 0, nullptr)), 2047);
  // The handle has not found a key yet, so there is none to make an object of. This check
  // therefore stands before the search for "a".
  EXPECT_EQ(mark(!ZKF_MakeDBIndexObject(desc.get(), nullptr, kObjectRecords, 0, nullptr)), 2021);
  ASSERT_NE(ZKF_FindDBIndexFirst(desc.get(), "a", kFindExact, nullptr), nullptr);
  const ObjectPtr blocks(ZKF_MakeDBIndexObject(desc.get(), nullptr, kObjectBlocks, 0, nullptr));
  EXPECT_EQ(mark(ZKF_GetDBIndexRecords(blocks.get(), &id, 1) < 0), 2023);
  EXPECT_EQ(mark(ZKF_GetDBIndexRecords(blocks.get(), &id, 0) < 0), 2049);

  // A handle opened without a column is no wrong call for a search: it finds no keys and has no
  // records.
  EXPECT_EQ(FindKeys(none, "a"), Keys{});
  EXPECT_EQ(ReadRecords(none.get()), IDs{});
}

// Each call of a search either fails and says so, or answers as it would have without the failure.
TEST_F(IndexSearch, FailedAllocationsAreReportedAndChangeNothing) {
  Create("DOCUMENT");
  {
    const IndexPtr index = OpenWriter();
    for (uint32_t i = 0; i < 60; ++i) {
      ASSERT_TRUE(AddRecords(*index, ("t" + std::to_string(100 + i)).c_str(), Consecutive(1 + i, 1 + i % 9)));
    }
  }
  // What the calls gave, until the first that failed. Its own record takes no memory while the fault is armed: the
  // vector has its room, and the texts are short.
  const auto search = [&](Keys& said) {
    said.clear();
    const auto fail = [&] { said.push_back("(failed " + std::to_string(Z_GetLastError()) + ")"); };
    const DescPtr desc = OpenSearch();
    if (!desc) return fail();
    const char* key = ZKF_FindDBIndexFirst(desc.get(), "t1%", kFindPattern, nullptr);
    for (; key && *key; key = ZKF_FindDBIndexNext(desc.get(), nullptr)) {
      said.push_back(key);
      const ObjectPtr records(ZKF_MakeDBIndexObject(desc.get(), nullptr, kObjectRecords, 0, nullptr));
      const ObjectPtr blocks(ZKF_MakeDBIndexObject(desc.get(), nullptr, kObjectBlocks, 0, nullptr));
      if (!records || !blocks) return fail();
      uint32_t ids[4];
      int32_t count;
      while ((count = ZKF_GetDBIndexRecords(records.get(), ids, 4)) > 0) said.push_back(std::to_string(ids[0]));
      if (count < 0) return fail();
      ZKS_INDEXInvert invert;
      while ((count = ZKF_SeekDBIndexInvert(blocks.get(), 0, &invert)) > 0) {
        // Moves to the block's last entry, whose positions are then asked for.
        invert.entries += invert.entryCount - 1;
        if ((count = ZKF_GetDBIndexAttribs(blocks.get(), &invert, 0)) < 0) return fail();
        said.push_back(std::to_string(count) + "@" + std::to_string(invert.attributeLength));
      }
      if (count < 0) return fail();
    }
    if (!key) fail();
  };
  Keys expected, said;
  // Run without a fault first: this is the answer that the other runs are compared with.
  search(expected);
  ASSERT_GT(expected.size(), 120u);
  said.reserve(expected.size() + 1);

  int failures = 0;
  // Each round lets a later allocation fail. When the fault is no longer met, the search needs
  // fewer than nth allocations and all of them have been tried.
  for (uint64_t nth = 1;; ++nth) {
    Z_ClearError();
    Z_ArmFault(kFaultAllocation, nth, kFaultOnce);
    search(said);
    if (!Z_DisarmFault()) break;
    ++failures;
    SCOPED_TRACE(nth);
    // A failure is told with its cause, and what came before it was right.
    if (said != expected) {
      ASSERT_EQ(said.back(), "(failed 17455)");
      ASSERT_TRUE(std::equal(said.begin(), said.end() - 1, expected.begin()));
    }
  }
  EXPECT_GT(failures, 100);
  // A last run without a fault, to show that none of the failures left anything behind.
  search(said);
  EXPECT_EQ(said, expected);
}

// A step that fails stays on its key: the host's next step takes it again, and the walk gives every key once, in order,
// never ending early. A failure before the walk stands on a key leaves nothing to go on from.
TEST_F(IndexSearch, AWalkGoesOnWhereAFailedStepLeftIt) {
  Create("DOCUMENT");
  {
    const IndexPtr index = OpenWriter();
    for (uint32_t i = 0; i < 400; ++i)
      ASSERT_TRUE(AddRecords(*index, ("w" + std::to_string(1000 + i)).c_str(), {1 + i}));
  }
  // The keys of a walk, each step made again after a failure, up to a few times.
  const auto walk = [&](const char* text, Keys& said) {
    said.clear();
    // The limit of zero empties the cache and the next line restores it, so each walk starts out
    // from the same state.
    Z_SetReadCacheLimit(0);  // Every page is read anew, and so needs memory.
    Z_SetReadCacheLimit(Z_READ_CACHE_DEFAULT_LIMIT);
    const DescPtr desc = OpenSearch();
    const char* key = nullptr;
    for (int tries = 0; desc && !key && tries < 2; ++tries) {
      key = ZKF_FindDBIndexFirst(desc.get(), text, kFindPattern, nullptr);
    }
    if (!key) return said.push_back("(gave up)");
    // An empty key ends the walk, while a null key is a failed step, which is tried again up to
    // three times in a row. A success resets the count.
    for (int failed = 0; key ? *key != '\0' : failed < 3; key = ZKF_FindDBIndexNext(desc.get(), nullptr)) {
      failed = key ? 0 : failed + 1;
      if (key) said.push_back(key);
    }
    if (!key) said.push_back("(gave up)");
  };
  // All 400 keys begin with w1, from w1000 to w1399, and a hundred of them with w13.
  for (const char* text : {"", "w1%", "w13%"}) {
    Keys expected, said;
    walk(text, expected);
    ASSERT_GT(expected.size(), 90u);
    said.reserve(expected.size() + 1);
    for (const uint32_t kind : {kFaultAllocation, kFaultRead}) {
      for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(text) + " fault " + std::to_string(kind) + " at " + std::to_string(nth));
        Z_ArmFault(kind, nth, kFaultOnce);
        walk(text, said);
        if (!Z_DisarmFault()) break;
        // Giving up at once is accepted, as the fault can strike before there is a key to stand
        // on. In all other cases the keys must be complete, without gaps or repeats.
        if (said != Keys{"(gave up)"}) {
          ASSERT_EQ(said, expected);
        }
      }
    }
  }
}

class IndexDamage : public ColumnIndexTest {
 protected:
  // "k1000" to "k1999", some with lists in the file.
  void SetUp() override {
    Create("CHAR");
    const IndexPtr index = OpenWriter();
    for (uint32_t i = 1000; i < 2000; ++i) {
      ASSERT_TRUE(AddRecords(*index, ("k" + std::to_string(i)).c_str(), Consecutive(i, 1 + i % 6)));
    }
    ASSERT_TRUE(SaveIndexHandle(*index));
    // Read after the save, so these are the bytes of a finished index, from which each damaged
    // file is made.
    sound_ = dir_.Read(FileName(".IDX"));
  }

  // Writes the whole file anew from the sound bytes with one of them replaced, and returns null if
  // that is refused on opening.
  DescPtr OpenWithByte(size_t position, char byte) {
    std::string damaged = sound_;
    damaged[position] = byte;
    dir_.Write(FileName(".IDX"), damaged);
    return OpenSearch();
  }

  std::string sound_;
};

TEST_F(IndexDamage, IsReportedOnEveryFind) {
  const size_t key = sound_.find("k1502");
  struct Case {
    size_t position;
    char byte;
    const char* text;
    int32_t error;
  };
  // Dividing and multiplying by 1024 gives the start of the key's page. In the last case k1502
  // becomes k0502, which is lower than the key before it, so a walk over all keys finds them out
  // of order.
  for (const Case& c : {Case{key / 1024 * 1024 + 9, 0x7F, "k1502", 18106},  // The page's byte count.
                        {key - 8, 5, "k1502", 18111},                       // The count of an inline list.
                        {key + 1, '0', "k%", 18062}}) {
    const DescPtr desc = OpenWithByte(c.position, c.byte);
    // Tried twice on one handle: the first report must not make the second search pass.
    for (int attempt = 0; attempt < 2; ++attempt) {
      Z_ClearError();
      EXPECT_EQ(FindKeys(desc, c.text).back(), "(failed)");
      EXPECT_EQ(Z_GetLastError(), c.error);
      EXPECT_EQ(LastPrompt(), dir_.PathOf(FileName(".IDX")));
    }
    // A key on a sound page can still be found through the same handle.
    EXPECT_EQ(FindKeys(desc, "k1900"), Keys{"k1900"});
  }
}

// A scan is spared the guard's cost for its first 100 steps: a key out of order is noticed from the 101st on.
TEST_F(IndexDamage, KeyOrderIsCheckedFromTheHundredthStepOn) {
  // "k%" stands on k1000 at once, so each later key k1n is reached by the n-th step.
  const auto leafEntryOf = [&](const std::string& key) {
    for (size_t at = sound_.find(key); at != std::string::npos; at = sound_.find(key, at + 1)) {
      if (LoadLE<uint32_t>(&sound_[at / kKeyPageSize * kKeyPageSize + 12]) == 0) return at;
    }
    return std::string::npos;
  };
  for (const auto& [step, noticed] : {std::pair{99, false}, {100, false}, {101, true}, {150, true}}) {
    const std::string key = "k" + std::to_string(1000 + step);
    const size_t at = leafEntryOf(key);
    ASSERT_NE(at, std::string::npos) << key;
    const DescPtr desc = OpenWithByte(at + 1, '0');  // Now below all others.
    Z_ClearError();
    const Keys found = FindKeys(desc, "k%");
    EXPECT_EQ(found.back() == "(failed)", noticed) << step;
    // With the damage at step 101, the keys k1000 to k1100 come first and the failure after them:
    // 101 + 1 = 102 results. Unnoticed, all 1000 are listed, the altered one among them.
    EXPECT_EQ(found.size(), noticed ? step + 1 : 1000) << step;
    EXPECT_EQ(Z_GetLastError(), noticed ? 18062 : 0) << step;
  }
}

TEST_F(IndexDamage, HeaderRefusesOpening) {
  // These bytes lie in the file's header, so the open itself fails and no search is needed to
  // notice them.
  for (const auto& [position, byte, error] :
       {std::tuple{3, 0, 18115}, {21, 0x80, 18053}, {4, 2, 18109}, {44, 9, 18109}, {44, 1, 18106}}) {
    EXPECT_FALSE(OpenWithByte(position, byte));
    EXPECT_EQ(Z_GetLastError(), error) << position;
  }
  std::filesystem::remove(dir_.PathOf(FileName(".IDX")));
  EXPECT_FALSE(OpenSearch());
  EXPECT_EQ(Z_GetLastError(), 18047);
}

TEST_F(IndexDamage, FlippedBytesNeverCrashOrHang) {
  std::mt19937 random(3);
  int noticed = 0;
  for (int round = 0; round < 200; ++round) {
    // One round in four aims at the first 80 bytes, which even draws over the whole file would
    // seldom hit.
    const size_t position = random() % (round % 4 ? sound_.size() : 80);
    // A refusal on opening is a proper answer too; only files that open are read through.
    if (!OpenWithByte(position, random())) continue;
    noticed += ReadContents().contains("(failed)");
  }
  // Some of the damage must be reported while reading, or the rounds would show only that nothing
  // crashed.
  EXPECT_GT(noticed, 0);
}

}  // namespace
}  // namespace qmv::test
