#include "index/tree/key_tree.h"

#include <zunkit/fault.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "foundation/errors.h"
#include "tree_file.h"

namespace qmv::test {
namespace {

struct Data {
  uint64_t value;
  std::string extra;
  bool operator==(const Data&) const = default;
};
using Model = std::map<std::string, Data>;

Data DataOf(const TreeEntry& entry) {
  const char* tail = entry.key.data() + std::strlen(entry.key.data()) + 1;
  return {entry.value, std::string(tail + 1, *tail)};
}

void ExpectHolds(ZKS_KeyTree& tree, const Model& model) {
  ASSERT_EQ(tree.keyCount, model.size());
  TreeEntry entry;
  bool more = FirstTreeEntry(tree) && CurrentTreeEntry(tree, entry);
  for (const auto& [key, data] : model) {
    ASSERT_TRUE(more);
    ASSERT_EQ(entry.key.data(), key);
    ASSERT_EQ(DataOf(entry), data);
    more = NextTreeEntry(tree, entry);
  }
  ASSERT_FALSE(more);
  for (auto expected = model.rbegin(); expected != model.rend(); ++expected) {
    ASSERT_TRUE(PreviousTreeEntry(tree, entry));
    ASSERT_EQ(entry.key.data(), expected->first);
  }
  ASSERT_FALSE(PreviousTreeEntry(tree, entry));
  for (const auto& [key, data] : model) ASSERT_EQ(FindTreeKey(tree, key.c_str()), KeyPlace::kFound);
}

// Long common prefixes defeat the shortening of separators, so the tree grows high.
std::string RandomKey(std::mt19937& random) {
  constexpr size_t kPrefixLengths[] = {0, 0, 30, 200, 250};
  std::string key(kPrefixLengths[random() % 5], 'k');
  for (size_t length = 1 + random() % 5; length > 0; --length) key += static_cast<char>('h' + random() % 6);
  return key;
}

void ExpectOn(ZKS_KeyTree& tree, const Model& model, Model::const_iterator expected) {
  TreeEntry entry;
  ASSERT_EQ(CurrentTreeEntry(tree, entry), expected != model.end());
  if (expected != model.end()) {
    ASSERT_EQ(entry.key.data(), expected->first);
  }
}

void ChangeAtRandom(ZKS_KeyTree& tree, Model& model, std::mt19937& random, uint32_t deletePercent) {
  const std::string key = RandomKey(random);
  const Data data{random(), std::string(random() % 25, 'x')};
  const auto at = model.lower_bound(key);
  const bool present = at != model.end() && at->first == key;
  ASSERT_EQ(FindTreeKey(tree, key.c_str()), present ? KeyPlace::kFound : KeyPlace::kAbsent);
  if (random() % 100 < deletePercent) {
    ASSERT_TRUE(DeleteTreeEntry(tree));
    ExpectOn(tree, model, at == model.end() ? at : model.erase(at));
  } else if (present) {
    ASSERT_TRUE(ReplaceTreeEntry(tree, TextEntry(key, data.value, data.extra)));
    at->second = data;
  } else {
    ASSERT_TRUE(InsertTreeEntry(tree, TextEntry(key, data.value, data.extra)));
    model[key] = data;
    ExpectOn(tree, model, at);
  }
}

// A tree that reads its pages ahead must read them anew after each of its writes, which change pages that its windows
// hold.
TEST(KeyTree, AgreesWithAMapInEverySplitModeAndBudget) {
  std::mt19937 random(1);
  for (const SplitMode mode : {SplitMode::kMiddle, SplitMode::kThreeQuarters, SplitMode::kAtInsertion}) {
    for (const auto& [budget, readsAhead] : {std::pair{kNoPageCache, false},
                                             {0, false},
                                             {20'000, false},
                                             {1 << 30, false},
                                             {kNoPageCache, true},
                                             {0, true}}) {
      SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << ", budget " << budget
                                      << (readsAhead ? ", read ahead" : ""));
      TreeFile file;
      Model model;
      for (const uint32_t deletePercent : {5, 40, 95, 10}) {
        file.tree.splitMode = mode;
        file.tree.cacheBudget = budget;
        if (readsAhead) {
          file.tree.readAhead = std::make_unique<ReadWindowSet>();
          SpreadReadWindows(*file.tree.readAhead);
        }
        for (int i = 1; i <= 2000; ++i) {
          ASSERT_NO_FATAL_FAILURE(ChangeAtRandom(file.tree, model, random, deletePercent));
          ASSERT_TRUE(i % 300 != 0 || FlushKeyTree(file.tree));
        }
        ASSERT_TRUE(file.Reopen());
        ASSERT_NO_FATAL_FAILURE(ExpectHolds(file.tree, model));
      }
      const size_t height = file.tree.path.size();
      EXPECT_GE(height, 4u);

      // Emptied, the tree keeps one page a level and has given back all others.
      ASSERT_TRUE(FirstTreeEntry(file.tree));
      for (size_t i = 0; i <= model.size(); ++i) ASSERT_TRUE(DeleteTreeEntry(file.tree));
      ExpectHolds(file.tree, {});
      EXPECT_EQ(file.PagesInUse(), height);
    }
  }
}

TEST(KeyTree, SplitModeDecidesHowFullAscendingKeysLeaveTheLeaves) {
  constexpr int kKeys = 5600, kEntrySize = 18, kFullLeaves = kKeys * kEntrySize / kKeyPageRoom;
  for (const auto& [mode, fill] : {std::pair{SplitMode::kAtInsertion, 1.0}, std::pair{SplitMode::kThreeQuarters, 0.75},
                                   std::pair{SplitMode::kMiddle, 0.5}}) {
    TreeFile file;
    file.tree.splitMode = mode;
    for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(InsertTreeEntry(file.tree, TextEntry(std::to_string(10'000'000 + i))));
    EXPECT_NEAR(1.0 * kFullLeaves / file.PagesInUse(), fill, 0.06);
  }
}

TEST(KeyTree, EqualKeysKeepTheirOrderAcrossPages) {
  TreeFile file;
  ASSERT_TRUE(InsertTreeEntry(file.tree, TextEntry("zebra")));
  for (uint64_t i = 0; i < 600; ++i) ASSERT_TRUE(InsertTreeEntry(file.tree, TextEntry("ant", i % 300)));
  ASSERT_TRUE(InsertTreeEntry(file.tree, TextEntry("bee")));
  EXPECT_EQ(file.tree.keyCount, 302u);

  TreeEntry entry;
  ASSERT_EQ(FindTreeKey(file.tree, "ant"), KeyPlace::kFound);
  for (uint64_t i = 0; i < 300; ++i) {
    ASSERT_TRUE(i == 0 ? CurrentTreeEntry(file.tree, entry) : NextTreeEntry(file.tree, entry));
    ASSERT_EQ(entry.value, i);
  }
  ASSERT_TRUE(NextTreeEntry(file.tree, entry));
  EXPECT_STREQ(entry.key.data(), "bee");
}

// A search starts where the last one left the path when the key lies near it, and must end on the entry, and at the
// identity, that a descent from the root finds, whichever order the keys come in: the first of several equal keys
// included, and a key that lies between a leaf's last key and its separator.
TEST(KeyTree, FindsTheSamePlaceFromWhereverThePathStands) {
  std::mt19937 random(3);
  TreeFile file;
  std::vector<std::pair<std::string, uint64_t>> model;  // In the tree's order: equal keys by their values.
  for (int i = 0; i < 3000; ++i) {
    const std::string key = RandomKey(random);
    const uint64_t copies = 1 + random() % 3;
    for (uint64_t value = 1; value <= copies; ++value) ASSERT_TRUE(InsertTreeEntry(file.tree, TextEntry(key, value)));
  }
  ASSERT_TRUE(file.Reopen());
  ASSERT_GE(file.tree.path.size(), 4u);
  TreeEntry entry;
  for (bool more = FirstTreeEntry(file.tree) && CurrentTreeEntry(file.tree, entry); more;
       more = NextTreeEntry(file.tree, entry)) {
    model.emplace_back(entry.key.data(), entry.value);
  }

  std::vector<std::string> probes;
  for (const auto& [key, value] : model) {
    probes.push_back(key);
    probes.push_back(key + 'a');  // Between it and the next.
  }
  probes.push_back(std::string(kMaxStoredKey, 'k'));  // Longer than any text that a key buffer holds.
  std::ranges::sort(probes);
  const auto ascending = probes;
  std::vector<std::string> descending(probes.rbegin(), probes.rend());
  std::ranges::shuffle(probes, random);
  std::map<std::string, uint64_t> identities;
  // Read from the file, then viewed in place in the read cache.
  for (const bool viewed : {false, true}) {
    if (viewed) {
      ASSERT_TRUE(file.ShareReads());
    }
    for (const auto& order : {ascending, descending, probes}) {
      for (const std::string& probe : order) {
        const auto expected = std::ranges::lower_bound(model, probe, {}, &std::pair<std::string, uint64_t>::first);
        const KeyPlace place = FindTreeKey(file.tree, probe.c_str());
        ASSERT_EQ(place, expected != model.end() && expected->first == probe ? KeyPlace::kFound : KeyPlace::kAbsent)
            << probe;
        ASSERT_EQ(CurrentTreeEntry(file.tree, entry), expected != model.end()) << probe;
        if (expected == model.end()) continue;
        ASSERT_EQ(std::pair(std::string(entry.key.data()), entry.value), *expected) << probe;
        const uint64_t identity = TreeEntryIdentity(file.tree);
        ASSERT_EQ(identities.try_emplace(probe, identity).first->second, identity) << probe;
      }
    }
  }
}

// Keys of one kind, as they are stored with a clear tail: drawn at random, and one just above a key, below every
// greater key that is drawn.
struct KeyDraws {
  KeyKind kind;
  std::string (*draw)(std::mt19937& random);
  std::string (*justAbove)(const std::string& key);
};

std::string StoredText(const std::string& text) { return text + '\0' + '\0'; }

std::string StoredDouble(double value) {
  std::string key(sizeof value + 1, '\0');
  StoreLE<double>(key.data(), value);
  return key;
}

// No longer than the longest text that an index keeps: the longest is its own key just above.
constexpr KeyDraws kTexts{KeyKind::kString, [](std::mt19937& random) { return StoredText(RandomKey(random)); },
                          [](const std::string& key) {
                            const std::string text = key.c_str();
                            return text.size() < kMaxStringKeyText ? StoredText(text + 'a') : key;
                          }};
// In quarters, so that equal keys are common; negative ones too, whose bytes sort the other way.
constexpr KeyDraws kDoubles{
    KeyKind::kDouble, [](std::mt19937& random) { return StoredDouble(static_cast<int>(random() % 801) / 4.0 - 100); },
    [](const std::string& key) { return StoredDouble(LoadLE<double>(key.data()) + 0.125); }};

struct ModelEntry {
  std::string key;  // With a clear tail.
  std::string extra;
  uint64_t value;

  TreeEntry InTree() const {
    TreeEntry entry{value, {}};
    std::ranges::copy(key.substr(0, key.size() - 1) + static_cast<char>(extra.size()) + extra, entry.key.begin());
    return entry;
  }
};

// The tree's entries in its order: by key, and equal keys in the order they came in.
class EntryModel {
 public:
  explicit EntryModel(const KeyKindFuncs& funcs) : funcs_(funcs) {}

  size_t size() const { return entries_.size(); }
  const ModelEntry& operator[](size_t index) const { return entries_[index]; }
  // Of the first entry whose key is not below `key`.
  size_t LowerBound(const std::string& key) const {
    return std::ranges::partition_point(entries_, [&](const ModelEntry& e) { return Compare(e, key) < 0; }) -
           entries_.begin();
  }
  // Returns the new entry's index.
  size_t Insert(const ModelEntry& entry) {
    const auto behindEqual =
        std::ranges::partition_point(entries_, [&](const ModelEntry& e) { return Compare(e, entry.key) <= 0; });
    return entries_.insert(behindEqual, entry) - entries_.begin();
  }
  void Erase(size_t index) { entries_.erase(entries_.begin() + index); }
  bool HoldsEqual(size_t index, const std::string& key) const {
    return index < size() && Compare(entries_[index], key) == 0;
  }
  bool Holds(size_t index, const TreeEntry& entry) const {
    if (index >= size()) return false;
    const TreeEntry expected = entries_[index].InTree();
    return expected.value == entry.value &&
           std::memcmp(expected.key.data(), entry.key.data(), funcs_.storedSize(expected.key.data())) == 0;
  }

 private:
  int Compare(const ModelEntry& entry, const std::string& key) const {
    return funcs_.compare(entry.key.data(), key.data());
  }

  const KeyKindFuncs& funcs_;
  std::vector<ModelEntry> entries_;
};

// No search can begin below the root on a path that leaves the root behind its last entry.
KeyPlace FindFromTheRoot(ZKS_KeyTree& tree, const void* key) {
  TreeLevel& root = tree.path.back();
  root.index = root.page.count();
  return FindTreeKey(tree, key);
}

// A tree of one kind under edits that a model follows, with a place in it that finds move, as a walk does.
class EditedTree {
 public:
  EditedTree(const KeyDraws& draws, SplitMode mode, int32_t budget, bool viewed)
      : draws_(draws), mode_(mode), budget_(budget), viewed_(viewed), file_(draws.kind), model_(file_.tree.funcs) {
    Settle();
  }

  ZKS_KeyTree& tree() { return file_.tree; }
  uint32_t Draw(uint32_t bound) { return random_() % bound; }

  void Insert(const std::string& key) {
    const ModelEntry entry{key, std::string(random_() % 9, 'x'), nextValue_++};
    ASSERT_TRUE(InsertTreeEntry(tree(), entry.InTree()));
    at_ = model_.Insert(entry);
  }
  // Mostly close to the last place, as a load in key order inserts: a key equal to one there, or just above it.
  void InsertNearby() {
    if (model_.size() == 0 || random_() % 4 == 0) return Insert(draws_.draw(random_));
    const std::string& key = model_[NearbyIndex()].key;
    Insert(random_() % 2 ? key : draws_.justAbove(key));
  }
  // Some keys come many times over, so that their entries span leaves.
  void InsertRun(int copies) {
    const std::string key = draws_.draw(random_);
    for (int copy = 0; copy < copies; ++copy) ASSERT_NO_FATAL_FAILURE(Insert(key));
  }

  // A key there, or just above one.
  void FindNearby() {
    if (model_.size() == 0) return ExpectFoundAsFromTheRoot(draws_.draw(random_));
    const std::string& key = model_[NearbyIndex()].key;
    ExpectFoundAsFromTheRoot(random_() % 2 ? key : draws_.justAbove(key));
  }
  // The entry found and some behind it, which merges pages.
  void DeleteFromHere() {
    for (uint32_t n = random_() % 30; n > 0 && at_ < model_.size(); --n) {
      ASSERT_TRUE(DeleteTreeEntry(tree()));
      model_.Erase(at_);
    }
  }
  void Step() {
    TreeEntry entry;
    for (uint32_t n = random_() % 40; n > 0; --n) {
      (void)(random_() % 2 ? NextTreeEntry(tree(), entry) : PreviousTreeEntry(tree(), entry));
    }
    ASSERT_FALSE(tree().failed);
  }
  // A reader reads the tree again after a commit, and begins on its first entry.
  void Commit(bool reread) {
    ASSERT_TRUE(reread ? file_.Reopen() : FlushKeyTree(tree()));
    Settle();
  }

 private:
  // Mostly close behind or before the last place, as in a walk in key order; now and then anywhere.
  size_t NearbyIndex() {
    if (random_() % 5 == 0) return random_() % model_.size();
    const int64_t near = static_cast<int64_t>(at_) + static_cast<int64_t>(random_() % 12) - 3;
    return std::clamp<int64_t>(near, 0, static_cast<int64_t>(model_.size()) - 1);
  }
  void Settle() {
    tree().splitMode = mode_;
    tree().cacheBudget = budget_;
    if (viewed_) {
      EXPECT_TRUE(file_.ShareReads());
    }
  }

  void ExpectFoundAsFromTheRoot(const std::string& key) {
    const KeyPlace place = FindTreeKey(tree(), key.data());
    const uint64_t identity = TreeEntryIdentity(tree());
    ASSERT_EQ(FindFromTheRoot(tree(), key.data()), place);
    ASSERT_EQ(TreeEntryIdentity(tree()), identity);

    at_ = model_.LowerBound(key);
    ASSERT_EQ(place, model_.HoldsEqual(at_, key) ? KeyPlace::kFound : KeyPlace::kAbsent);
    TreeEntry entry;
    ASSERT_EQ(CurrentTreeEntry(tree(), entry), at_ < model_.size());
    ASSERT_TRUE(at_ == model_.size() || model_.Holds(at_, entry)) << at_;
  }

  const KeyDraws& draws_;
  SplitMode mode_;
  int32_t budget_;
  bool viewed_;  // Its pages viewed in the read cache, where it writes some of those that it has viewed.
  TreeFile file_;
  EntryModel model_;
  std::mt19937 random_{4};
  uint64_t nextValue_ = 1;
  size_t at_ = 0;  // In the model, where the last find ended.
};

// Between finds, the path moves by steps across leaves, by inserts that split pages and deletes that merge them, and by
// commits, after some of which the tree is read again. Each find must end where a search from the root ends. The tree
// grows from one level to four or more of texts, three of numbers, and shrinks to a few entries.
TEST(KeyTree, FindsWhatASearchFromTheRootFindsWhileThePathMoves) {
  struct Config {
    SplitMode mode;
    int32_t budget;
    bool viewed = false;
  };
  struct Phase {
    uint32_t insertPercent, deletePercentOfFinds;
  };
  constexpr uint32_t kRun = 100;
  for (const KeyDraws& draws : {kTexts, kDoubles}) {
    for (const Config config : {Config{SplitMode::kMiddle, kNoPageCache},
                                {SplitMode::kAtInsertion, 0},
                                {SplitMode::kThreeQuarters, 20'000},
                                {SplitMode::kMiddle, kNoPageCache, true}}) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(draws.kind) << ", mode "
                                      << static_cast<int>(config.mode) << ", budget " << config.budget << ", viewed "
                                      << config.viewed);
      EditedTree edited(draws, config.mode, config.budget, config.viewed);
      size_t height = 0;
      for (const Phase phase : {Phase{60, 3}, {45, 7}, {10, 40}}) {
        for (int step = 0; step < 4000; ++step) {
          const uint32_t choice = edited.Draw(1000) == 0 ? kRun : edited.Draw(100);
          if (choice == kRun) {
            ASSERT_NO_FATAL_FAILURE(edited.InsertRun(150));
          } else if (choice < 3) {
            ASSERT_NO_FATAL_FAILURE(edited.Commit(choice == 0));
          } else if (choice < 10) {
            ASSERT_NO_FATAL_FAILURE(edited.Step());
          } else if (choice < 10 + phase.insertPercent) {
            ASSERT_NO_FATAL_FAILURE(edited.InsertNearby());
          } else {
            ASSERT_NO_FATAL_FAILURE(edited.FindNearby());
            if (edited.Draw(100) < phase.deletePercentOfFinds) {
              ASSERT_NO_FATAL_FAILURE(edited.DeleteFromHere());
            }
          }
          height = std::max(height, edited.tree().path.size());
        }
      }
      EXPECT_GE(height, draws.kind == KeyKind::kString ? 4u : 3u);
    }
  }
}

// Texts of the longest that a tree holds and texts that begin with the dummy's byte are found whether the search key
// lies in a key buffer or at the very end of a caller's allocation; longer probes land in their place, and one at or
// above the dummy is beyond every entry. Fixed-size keys that begin with that byte are found too.
TEST(KeyTree, FindsLongKeysAndKeysThatBeginAsTheDummyDoes) {
  const std::string ones(7, '\xFF');
  std::vector<std::string> keys = {"\xFF", ones, ones + "\xFE", ones + "\xFE\xFF\xFF", "a"};
  for (const size_t length : {size_t{15}, size_t{16}, size_t{31}, size_t{254}, kMaxStringKeyText}) {
    keys.push_back(std::string(length, 'k'));
    keys.push_back(std::string(length - 1, 'k') + '\x80');
  }
  TreeFile file;
  for (const std::string& key : keys) ASSERT_TRUE(InsertTreeEntry(file.tree, TextEntry(key)));
  ASSERT_TRUE(file.Reopen());
  ASSERT_GE(file.tree.path.size(), 2u);
  const auto find = [&](const std::string& key) {
    auto exact = std::make_unique<char[]>(key.size() + 1);
    std::ranges::copy(key, exact.get());
    const KeyPlace place = FindTreeKey(file.tree, exact.get());
    EXPECT_EQ(FindTreeKey(file.tree, TextEntry(key).key), place) << key;
    return place;
  };
  const std::string above = std::string(kMaxStringKeyText - 1, 'k') + '\x80';
  for (const bool viewed : {false, true}) {
    if (viewed) {
      ASSERT_TRUE(file.ShareReads());
    }
    for (const std::string& key : keys) {
      EXPECT_EQ(find(key), KeyPlace::kFound) << key;
      EXPECT_EQ(find(key.substr(0, key.size() - 1) + '\x01'), KeyPlace::kAbsent) << key;
    }
    for (const size_t length : {256, 271, 272, 286}) {
      EXPECT_EQ(find(std::string(length, 'k')), KeyPlace::kAbsent) << length;
      TreeEntry entry;
      ASSERT_TRUE(CurrentTreeEntry(file.tree, entry));
      EXPECT_EQ(entry.key.data(), above) << length;
    }
    for (const std::string& key : {ones + '\xFF', ones + "\xFF\x01"}) EXPECT_EQ(find(key), KeyPlace::kBeyond) << key;
  }

  TreeFile numbers(KeyKind::kInt32);
  for (const uint32_t word : {0xFFu, 0xFFFFFFu, 0x80u}) {
    TreeEntry entry{word, {}};
    StoreLE<uint32_t>(entry.key.data(), word);
    ASSERT_TRUE(InsertTreeEntry(numbers.tree, entry));
    EXPECT_EQ(FindTreeKey(numbers.tree, entry.key), KeyPlace::kFound) << word;
  }
}

TEST(KeyTree, BudgetDecidesWhenPagesReachTheFile) {
  struct Case {
    int32_t budget;
    bool beforeFlush, afterFlush;
  };
  for (const Case& c :
       {Case{kNoPageCache, true, true}, {0, false, true}, {3000, false, true}, {1 << 20, false, false}}) {
    TreeFile file;
    const std::string empty = file.Contents();
    file.tree.cacheBudget = c.budget;
    file.InsertNumbered(1000);
    EXPECT_EQ(file.Contents() != empty, c.beforeFlush) << c.budget;
    ASSERT_TRUE(FlushKeyTree(file.tree));
    EXPECT_EQ(file.Contents() != empty, c.afterFlush) << c.budget;
  }
}

TEST(KeyTree, RefusesPagesThatOverrunOrLoop) {
  TreeFile file;
  file.InsertNumbered(1000);
  ASSERT_TRUE(file.Reopen());
  ASSERT_EQ(FindTreeKey(file.tree, "key1500"), KeyPlace::kFound);
  ASSERT_EQ(file.tree.path.size(), 2u);
  const TreeLevel leaf = file.tree.path[0], root = file.tree.path[1];
  const uint64_t base = file.tree.base, used = base + leaf.page.offset() + 8;
  const uint64_t child = base + root.page.offset() + kKeyPageHeadSize + root.page.Start(root.index);
  const std::string sound = file.Contents();
  // The last key of the leaf before, from which a step leads into the damage.
  ASSERT_GT(root.index, 0u);
  const std::string before = "key" + std::to_string(std::stoi(leaf.page.Key(0) + 3) - 1);

  struct Case {
    const char* name;
    uint64_t position, word;
    int32_t error;
  };
  // A reader's tree reads its pages through windows, and must fail as one that reads them one by one.
  const auto reopenOn = [&](const std::string& contents, bool readsAhead) {
    if (!file.ReopenOn(contents)) return false;
    file.tree.cacheBudget = 1 << 20;
    if (readsAhead) {
      file.tree.readAhead = std::make_unique<ReadWindowSet>();
      SpreadReadWindows(*file.tree.readAhead);
    }
    return true;
  };
  for (const Case& c : {
           Case{"byte count too large", used, 1009, 18106},
           {"empty page", used, 0, 18106},
           {"last entry overruns", used, leaf.page.used() - 1, 18106},
           {"child is the root", child, root.page.offset(), 18106},
           {"child between pages", child, leaf.page.offset() + 1, 18106},
           {"child beyond the file", child, leaf.page.offset() + (1 << 30), 18116},
           {"no height", base + 16, 0, 18106},
           {"absurd height", base + 16, 1 << 30, 18106},
       }) {
    for (const bool readsAhead : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (readsAhead ? ", read ahead" : ""));
      std::string damaged = sound;
      StoreLE<uint32_t>(&damaged[c.position], c.word);
      Z_ClearError();
      if (reopenOn(damaged, readsAhead)) {
        for (int attempt = 0; attempt < 2; ++attempt) {
          file.tree.failed = false;
          EXPECT_EQ(FindTreeKey(file.tree, "key1500"), KeyPlace::kFailed);
        }
        // A step that is refused leaves the path in part where it was; a search must not begin on that part.
        file.tree.failed = false;
        TreeEntry entry;
        ASSERT_EQ(FindTreeKey(file.tree, before.c_str()), KeyPlace::kFound);
        EXPECT_FALSE(NextTreeEntry(file.tree, entry));
        file.tree.failed = false;
        EXPECT_EQ(FindTreeKey(file.tree, "key1500"), KeyPlace::kFailed);
      }
      EXPECT_EQ(Z_GetLastError(), c.error);
    }
  }

  // A read that fails is no damage.
  for (const bool readsAhead : {false, true}) {
    SCOPED_TRACE(readsAhead ? "read ahead" : "");
    ASSERT_TRUE(reopenOn(sound, readsAhead));
    Z_ClearError();
    Z_ArmFault(kFaultRead, 1, kFaultOnce);
    EXPECT_EQ(FindTreeKey(file.tree, "key1500"), KeyPlace::kFailed);
    EXPECT_TRUE(Z_DisarmFault());
    EXPECT_EQ(Z_GetLastError(), kErrFileCall);
  }
}

// A merge reads a neighbour that the search did not pass through. One that is a page of the path is damage.
TEST(KeyTree, RefusesANeighbourThatIsAPageOfThePath) {
  TreeFile file;
  file.InsertNumbered(150);  // A few leaves under a small root.
  ASSERT_TRUE(file.Reopen());
  ASSERT_EQ(FindTreeKey(file.tree, "key1075"), KeyPlace::kFound);
  ASSERT_EQ(file.tree.path.size(), 2u);
  const TreeLevel leaf = file.tree.path[0], root = file.tree.path[1];
  ASSERT_TRUE(root.index > 0 && root.index + 1 < root.page.count());
  const uint64_t base = file.tree.base;
  const uint64_t leftEntry = base + root.page.offset() + kKeyPageHeadSize + root.page.Start(root.index - 1);
  const uint64_t rightEntry = base + root.page.offset() + kKeyPageHeadSize + root.page.Start(root.index + 1);
  const std::string sound = file.Contents();

  for (const auto& [name, position, page] : {std::tuple{"left is the root", leftEntry, root.page.offset()},
                                             {"right is the root", rightEntry, root.page.offset()},
                                             {"left is the leaf", leftEntry, leaf.page.offset()}}) {
    SCOPED_TRACE(name);
    std::string damaged = sound;
    StoreLE<uint64_t>(&damaged[position], page);
    ASSERT_TRUE(file.ReopenOn(damaged));
    file.tree.cacheBudget = 0;
    Z_ClearError();
    // Enough deletions to leave the leaf underfull.
    for (int i = 0; i < 40 && FindTreeKey(file.tree, "key1075") != KeyPlace::kFailed; ++i) {
      if (!DeleteTreeEntry(file.tree)) break;
    }
    EXPECT_TRUE(file.tree.failed);
    EXPECT_EQ(Z_GetLastError(), kErrDamagedPage);
  }
}

TEST(KeyTree, EditsOfADamagedTreeEndWithoutACrash) {
  std::mt19937 random(2);
  TreeFile file;
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(InsertTreeEntry(file.tree, TextEntry(RandomKey(random))));
  ASSERT_TRUE(file.Reopen());
  const std::string sound = file.Contents();
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    std::string damaged = sound;
    for (int flips = 0; flips < 4; ++flips) {
      const size_t page = 1 + random() % (damaged.size() / kKeyPageSize - 1);
      // A page's head and first value, or what lies before it: another's end, or the tree's header.
      damaged[page * kKeyPageSize + (flips ? random() % 24 : -(random() % 320))] ^= 1 << random() % 8;
    }
    if (!file.ReopenOn(damaged)) continue;
    file.tree.cacheBudget = 0;
    for (int i = 0; i < 200; ++i) {
      const TreeEntry entry = TextEntry(RandomKey(random));
      (void)FindTreeKey(file.tree, entry.key.data());
      i % 4 == 0 ? InsertTreeEntry(file.tree, entry) : DeleteTreeEntry(file.tree);
    }
    refused += file.tree.failed;
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace qmv::test
