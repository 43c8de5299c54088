// Sharing, counting and replacing dictionaries; start-up; the phrase plug-in.

#include <zunkit/clock.h>

#include <atomic>
#include <thread>

#include "fixtures/phrase_plugin.h"
#include "lexicon_test_support.h"
#include "lexman/phrase_plugin.h"

namespace qmv::test {
namespace {

using Use = DictionaryCacheUse;

// The clock stands still at kNow, so the load times that the cache compares are known exactly.
// Many tests take dictionaries without Borrowed on purpose, to count the references that stay
// open.
class DictionaryCache : public LexiconTest {
 protected:
  static constexpr uint64_t kNow = 1'000'000;

  DictionaryCache() { Z_SetClock(kNow); }
  ~DictionaryCache() override { Z_SetClock(0); }

  static void Restart(int mode) {
    // The clean-up comes first, so the counts after a restart come from this start-up alone.
    ZKF_CleanupLexicon();
    EXPECT_EQ(ZKF_StartupLexicon(mode), 1);
  }

  static Lines Entities(uint32_t charset) {
    bool none = false;
    const Borrowed<ZKS_LexDictionary> entities(GetEntityDictionary(charset, none));
    // A null result has two meanings: with the flag set there are no entities, otherwise the
    // request failed.
    return entities ? Texts(*entities) : Lines{none ? "none" : "failed"};
  }
};

TEST_F(DictionaryCache, SharesADictionaryAndReplacesItForNewUsers) {
  const uint32_t id = lexicons.Add(kDBTypeCustom, {"old"});
  const ZKS_LexWordList* old = GetCustomDictionary(id, kAlwaysRecheck);
  ReleaseDictionary(old);
  // The cache keeps a dictionary that nobody uses, which is why the next requests get the same
  // pointer.
  EXPECT_EQ(GetDictionaryCacheUse(), (Use{1, 0}));
  EXPECT_EQ(GetCustomDictionary(id, kAlwaysRecheck), old);
  EXPECT_EQ(GetCustomDictionary(id, kAlwaysRecheck), old);

  lexicons.Refill(id, {"new"});
  EXPECT_EQ(Texts(*GetCustomDictionary(id, kAlwaysRecheck)), Lines{"new"});
  // Two references to the old dictionary and one to the new.
  EXPECT_EQ(GetDictionaryCacheUse(), (Use{2, 3}));
  ReleaseDictionary(old);
  // One reference to the old dictionary is left, so its words must still be readable.
  EXPECT_EQ(Texts(*old), Lines{"old"});
  // The last release drops the replaced dictionary, and `old` must not be used after it.
  ReleaseDictionary(old);
  EXPECT_EQ(GetDictionaryCacheUse(), (Use{1, 1}));

  host.databases.erase(id);
  // The cached copy is not handed out once the definition is gone, and the failed request adds no
  // reference.
  EXPECT_EQ(GetCustomDictionary(id, kAlwaysRecheck), nullptr);
  EXPECT_EQ(GetDictionaryCacheUse(), (Use{1, 1}));
}

TEST_F(DictionaryCache, TheTimesDecideWhetherTheDefinitionIsLookedAt) {
  const struct {
    uint64_t referenceTime, lexiconTime;
    const char* word;
  } cases[] = {{kNow - 1, kNow - 1, "old"}, {kNow, 0, "new"}, {1, kNow, "new"}, {kNeverRecheck, kNow, "old"}};
  // Each dictionary is loaded at kNow. The definition is looked at again when either time is not
  // before that load, so an equal time is enough: the second and third cases find "new".
  // kNeverRecheck wins over the lexicon time.
  for (const auto& each : cases) {
    const uint32_t id = lexicons.Add(kDBTypeSecondStop, {"old"});
    ReleaseDictionary(GetStopDictionary(id, kNeverRecheck));
    lexicons.Refill(id, {"new"});
    ZKF_SetLexiconTime(each.lexiconTime);
    EXPECT_EQ(Texts(*GetStopDictionary(id, each.referenceTime)), Lines{each.word});
  }

  // A look that finds no change counts as a load.
  const uint32_t id = lexicons.Add(kDBTypeStop, {"old"});
  EXPECT_TRUE(GetStopDictionary(id, kNeverRecheck));
  Z_SetClock(kNow + 10);
  EXPECT_TRUE(GetStopDictionary(id, kNow + 5));
  lexicons.Refill(id, {"new"});
  // The look at kNow + 10 found no change and moved the load time there. kNow + 5 is now before
  // it, so the refilled lexicon is not noticed.
  EXPECT_EQ(Texts(*GetStopDictionary(id, kNow + 5)), Lines{"old"});
}

TEST_F(DictionaryCache, TheDefaultIsServedLikeAnyOther) {
  lexicons.AddDefault(kDBTypeSegment, {"gb"}, kCharsetGB18030);
  const uint32_t id = lexicons.AddDefault(kDBTypeSegment, {"utf8"});
  // Identifier 0 means the default for the character set, so the GB18030 one that was added first
  // is passed over.
  const ZKS_LexDictionary* dictionary = GetSegmentDictionary(0, kNeverRecheck, kCharsetUTF8);
  EXPECT_EQ(GetSegmentDictionary(0, kNeverRecheck, kCharsetUTF8), dictionary);
  EXPECT_EQ(GetSegmentDictionary(id, kNeverRecheck), dictionary);
  // The three requests, by default and by identifier, share one dictionary.
  EXPECT_EQ(GetDictionaryCacheUse(), (Use{1, 3}));
}

TEST_F(DictionaryCache, SaysWhyItRefuses) {
  // Reading the error also has to clear it, or a later line could be told the error of an earlier
  // one.
  const auto error = [](const void* dictionary) { return dictionary ? "none" : TakeError(); };
  const uint32_t stop = lexicons.Add(kDBTypeStop, {});
  EXPECT_EQ(error(GetStopDictionary(stop, 0)), "none");
  EXPECT_EQ(error(GetCustomDictionary(stop, 0)), "18906 ");
  EXPECT_EQ(error(GetSegmentDictionary(0, 0)), "17496 3000");
  EXPECT_EQ(error(GetCustomDictionary(0, 0)), "17496 3001");
  EXPECT_EQ(error(GetSegmentDictionary(0, 0, kCharsetBIG5)), "18909 0");
  EXPECT_EQ(error(GetCustomDictionary(7, 0)), "18914 7");
  EXPECT_EQ(error(GetStopDictionary(7, 0)), "18915 7");
  EXPECT_EQ(error(GetPairDictionary(kCharsetUTF8, true)), "18908 ");
  EXPECT_THAT(error(GetStopDictionary(lexicons.Define(kDBTypeStop).dbId, 0)), testing::StartsWith("17007"));
  // After the clean-up even a lexicon that was served above is refused.
  ZKF_CleanupLexicon();
  EXPECT_EQ(error(GetStopDictionary(stop, 0)), "18900 3002");
  EXPECT_EQ(error(GetAmbiguityDictionary(kCharsetUTF8)), "18900 ");
  EXPECT_EQ(Entities(kCharsetUTF8), Lines{"failed"});
}

// Without a database hook, a lexicon asked for by its identifier is refused for the hook, as every lookup is, and not
// as a dictionary that the host does not define. Installed hooks stay, so this takes a process that installs none.
void AskWithoutDatabaseHook() {
  // This does not use the fixture, whose host would supply a hook.
  ZKF_StartupLexicon(0);
  const auto refusal = [](const void* dictionary) { return dictionary ? std::string("found") : TakeError(); };
  const std::string expected = std::to_string(kErrNoSuchDatabase) + " no database hook (ZKF_SetDatabaseDictHook)";
  const bool isToldOfTheHook = refusal(GetSegmentDictionary(7, 0)) == expected &&
                               refusal(GetCustomDictionary(7, 0)) == expected &&
                               refusal(GetStopDictionary(7, 0)) == expected;
  ZKF_CleanupLexicon();
  // The result can only reach the parent as an exit code, so the three comparisons are folded into
  // one.
  std::exit(isToldOfTheHook ? 0 : 1);
}

TEST(DictionaryCacheDeathTest, AMissingDatabaseHookIsToldAsItself) {
  // The threadsafe style runs the test program anew for the child. A plain fork would inherit the
  // hooks that earlier tests installed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AskWithoutDatabaseHook(), testing::ExitedWithCode(0), "");
}

TEST_F(DictionaryCache, AMissingSystemDictionaryCostsNothingAndIsFoundLater) {
  // A missing file gives an empty dictionary, not an error. It is not kept in the cache, so a file
  // that appears later is found.
  for (int request = 0; request < 3; ++request) {
    EXPECT_EQ(Borrowed<ZKS_LexDictionary>(GetAmbiguityDictionary(kCharsetUTF8))->RangeOf("中").count, 0u);
    EXPECT_TRUE(Borrowed<ZKS_LexWordList>(GetSingleDictionary(kCharsetUTF8))->words.empty());
  }
  EXPECT_EQ(GetDictionaryCacheUse(), Use{});

  // The file names another character set than the one that is asked for.
  lexicons.dir().Write("ZUN_Single.UTF8", LexiconBytes("", "ENGLISH", 4.5f, "first\n"));
  EXPECT_EQ(Texts(*GetSingleDictionary(kCharsetUTF8)), Lines{"first"});
  lexicons.AddSystem(kSystemSingleChars, {"second"});
  // Once loaded, a system dictionary is not read again, though its file has been replaced.
  EXPECT_EQ(Texts(*GetSingleDictionary(kCharsetUTF8)), Lines{"first"});
  EXPECT_EQ(GetDictionaryCacheUse(), (Use{1, 2}));
}

TEST_F(DictionaryCache, StartUpLoadsWhatItsModeAsks) {
  lexicons.AddDefault(kDBTypeSegment, {"和平"});
  lexicons.AddDefault(kDBTypeStop, {"the"});
  lexicons.AddDefault(kDBTypeEntity, {"red sea"});
  lexicons.AddSystem(kSystemAmbiguities, {"和平等 1:2"});
  lexicons.AddSystem(kSystemCharPairs, {"和平"});
  lexicons.AddSystem(kSystemSingleChars, {"和"});
  // Six dictionaries are at hand. Mode 0 loads none, 1 and -1 load all but the entities, and -2
  // loads these too.
  for (const auto& [mode, dictionaries] : {std::pair<int, size_t>{0, 0}, {1, 5}, {-1, 5}, {-2, 6}}) {
    Restart(mode);
    EXPECT_EQ(GetDictionaryCacheUse(), (Use{dictionaries, 0})) << mode;
    // Asking for entities does not load them: without mode -2 the answer stays "none".
    EXPECT_EQ(Entities(kCharsetUTF8).back(), mode == -2 ? "redsea" : "none");
  }
  Restart(kLexiconOnDemand);
  // A second start-up without a clean-up adds what its mode asks for.
  ZKF_StartupLexicon(kLexiconWithEntities);
  EXPECT_EQ(GetDictionaryCacheUse(), (Use{1, 0}));
}

TEST_F(DictionaryCache, EntitiesAreJoinedSortedConvertedAndReplaced) {
  const uint32_t id = lexicons.AddDefault(kDBTypeEntity, {"red sea", "redo 1", "中国", "北京 大学"});
  ZKF_StartupLexicon(kLexiconWithEntities);
  // Spaces are taken out and the words sorted by their bytes in the character set asked for: 北
  // comes before 中 in GB18030 and after it in UTF-8. So a converted copy has to be sorted again.
  EXPECT_EQ(Entities(kCharsetGB18030), (Lines{"", "redo1", "redsea", "北京大学", "中国"}));
  EXPECT_EQ(Entities(kCharsetUTF8), (Lines{"", "redo1", "redsea", "中国", "北京大学"}));
  EXPECT_EQ(Entities(kCharsetBIG5), Lines{"failed"});
  // One copy in the file's own character set and one converted; the failed request left nothing.
  EXPECT_EQ(GetDictionaryCacheUse(), (Use{2, 0}));

  lexicons.Refill(id, {"上海"});
  // The refilled file goes unnoticed until the lexicon time is set.
  EXPECT_EQ(Entities(kCharsetGB18030).size(), 5u);
  ZKF_SetLexiconTime(kNow);
  for (const uint32_t charset : {kCharsetUTF8, kCharsetGB18030}) EXPECT_EQ(Entities(charset), (Lines{"", "上海"}));
  EXPECT_EQ(GetDictionaryCacheUse(), (Use{2, 0}));
  lexicons.Refill(id, {});
  // No new lexicon time is needed: the clock still stands at kNow, so the last load is not later
  // than the time set above, and the file is looked at again.
  EXPECT_EQ(Entities(kCharsetGB18030), Lines{"none"});
  EXPECT_EQ(GetDictionaryCacheUse(), (Use{2, 0})) << "the older copy in the file's own character set is kept";
}

TEST_F(DictionaryCache, AFailedAllocationIsToldAndHoldsNoReference) {
  const uint32_t id = lexicons.Add(kDBTypeSegment, {"#Attribute3", "和平 n 50"});
  lexicons.AddSystem(kSystemSingleChars, {"和"});
  for (uint64_t nth = 1;; ++nth) {
    // Each round starts with an empty cache, so that both dictionaries are really loaded. The
    // fault is armed only after the restart, which must not be struck itself.
    Restart(kLexiconOnDemand);
    Z_ClearError();
    Z_ArmFault(kFaultAllocation, nth, kFaultOnce);
    const ZKS_LexDictionary* segment = GetSegmentDictionary(id, kAlwaysRecheck);
    const ZKS_LexWordList* single = GetSingleDictionary(kCharsetUTF8);
    const bool struck = Z_DisarmFault();
    // The fault strikes once, so a failure must show in one of the results, and a round without a
    // fault must give both.
    EXPECT_EQ(!segment || !single, struck) << nth;
    if (segment) {
      EXPECT_EQ(Texts(*segment), (Lines{"", "和平"})) << nth;
    }
    if (single) {
      EXPECT_EQ(Texts(*single), Lines{"和"}) << nth;
    }
    if (struck) {
      EXPECT_EQ(Z_GetLastError(), kErrOutOfMemory) << nth;
    }
    // In a struck round a null pointer is released too.
    ReleaseDictionary(segment);
    ReleaseDictionary(single);
    EXPECT_EQ(GetDictionaryCacheUse().references, 0u) << nth;
    if (!struck) break;
  }
}

TEST_F(DictionaryCache, APluginThatIsAbsentOrLacksAnEntryIsLeftOut) {
  const TempDir empty;
  // The partial one would refuse every phrase.
  for (const std::filesystem::path& folder :
       {std::filesystem::path(empty.path()), std::filesystem::path(QMV_PARTIAL_PLUGIN).parent_path()}) {
    Z_ClearError();
    // Only the folder of this path matters; the library itself need not be there.
    LoadPhrasePluginBeside((folder / "libqmvkernel64.so").c_str());
    EXPECT_EQ(Z_GetLastError(), 0) << folder;
    // Without a usable plug-in each phrase is let through, and no error is set.
    EXPECT_TRUE(CallPhrasePlugin(nullptr, nullptr)) << folder;
  }
}

TEST_F(DictionaryCache, ThePluginIsStartedOnceCalledAndClosed) {
  ScriptedPlugin plugin;
  // Two integers serve as the environment and the result, since only their addresses are compared.
  int env = 0, result = 0;
  const auto call = [&] {
    return CallPhrasePlugin(reinterpret_cast<ZKS_LEXENV*>(&env), reinterpret_cast<ZKS_LEXRESULT*>(&result));
  };
  // This answers false only when both pointers arrive unchanged, which sets it apart from the true
  // that is given without a plug-in.
  plugin.phrase = [&](void* givenEnv, void* givenResult) { return givenEnv != &env || givenResult != &result; };
  EXPECT_TRUE(call());

  plugin.starts = false;
  Z_ClearError();
  // A plug-in that refuses to start is left out without an error, and may be tried again at the
  // next start-up.
  ZKF_StartupLexicon(kLexiconWithPlugin);
  EXPECT_EQ(Z_GetLastError(), 0);
  EXPECT_TRUE(call());

  plugin.starts = true;
  ZKF_StartupLexicon(kLexiconWithPlugin);
  ZKF_StartupLexicon(kLexiconWithPlugin);
  EXPECT_FALSE(call());
  // One refused start and one that worked: the third start-up found the plug-in running.
  ASSERT_EQ(plugin.startedWith.size(), 2u);
  // The plug-in is given the "dict" folder next to its own. The weak form is used because that
  // folder need not exist.
  EXPECT_EQ(std::filesystem::weakly_canonical(plugin.startedWith[1]),
            std::filesystem::canonical(QMV_STAND_IN_PLUGIN).parent_path().parent_path() / "dict");

  ZKF_CleanupLexicon();
  // The start that was refused needs no close.
  EXPECT_EQ(plugin.closes, 1);
  EXPECT_TRUE(call());
}

using DictionaryCacheThreads = DictionaryCache;

TEST_F(DictionaryCacheThreads, BorrowWhileDefinitionsChange) {
  // The hook is a plain function pointer, so what it reads has to be static.
  static std::atomic<uint64_t> stamp;
  static std::map<uint32_t, host::Database> definitions;
  const uint32_t custom = lexicons.Add(kDBTypeCustom, {"word"});
  lexicons.AddDefault(kDBTypeEntity, {"中国"});
  lexicons.AddSystem(kSystemCharPairs, {"和平"});
  ZKF_StartupLexicon(kLexiconWithEntities);
  // The threads read this copy through the hook, and nothing changes it while they run.
  definitions = host.databases;
  ZKF_SetDatabaseDictHook([](uint32_t id, const char*, const char*, ZKS_DatabaseDict* definition) {
    *definition = definitions.at(id).dict;
    // A moving reference time makes the definition look changed, so dictionaries are replaced
    // while other threads hold them.
    definition->wordParse.referenceTime = stamp;
    return 1;
  });

  const auto borrow = [&](uint32_t charset) {
    for (int round = 0; round < 200; ++round) {
      const Borrowed<ZKS_LexWordList> words(GetCustomDictionary(custom, kAlwaysRecheck));
      const Borrowed<ZKS_LexWordList> pairs(GetPairDictionary(kCharsetUTF8, false));
      // The words and pairs are borrowed before the time moves and read after it, so a replaced
      // dictionary has to outlive its replacement.
      if (round % 16 == 0) ZKF_SetLexiconTime(kNow + ++stamp);
      ASSERT_EQ(Entities(charset), (Lines{"", "中国"}));
      ASSERT_EQ(Texts(*words), Lines{"word"});
      ASSERT_EQ(Texts(*pairs), Lines{"和平"});
    }
  };
  {
    std::vector<std::jthread> threads;
    // Half of the threads ask for the converted entities. The jthreads are joined at the end of
    // the block, so the counts below are taken with no borrower left.
    for (int i = 0; i < 4; ++i) threads.emplace_back(borrow, i % 2 ? kCharsetUTF8 : kCharsetGB18030);
  }
  // At most the custom list, the pairs and the entities in two character sets; more would mean
  // that a replaced copy was kept.
  EXPECT_LE(GetDictionaryCacheUse().dictionaries, 4u);
  EXPECT_EQ(GetDictionaryCacheUse().references, 0u);
}

}  // namespace
}  // namespace qmv::test
