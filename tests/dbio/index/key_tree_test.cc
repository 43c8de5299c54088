#include "index/tree/key_tree.h"

#include <zunkit/fault.h>

#include <gtest/gtest.h>

#include <map>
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
  std::ranges::sort(probes);
  const auto ascending = probes;
  std::vector<std::string> descending(probes.rbegin(), probes.rend());
  std::ranges::shuffle(probes, random);
  std::map<std::string, uint64_t> identities;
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
