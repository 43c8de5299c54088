/*
 * Checks how index keys are compared, measured, shortened and matched against patterns. Every kind
 * of key has a dummy whose value bytes are 0xFF and which sorts last in ascending and descending
 * order alike. The quick text comparisons are held against StringKeyCompare and the pattern
 * matcher against a naive one, on texts drawn with fixed seeds so that a failure repeats. A match
 * yields 0; otherwise a negative result tells a scan over ascending keys to go on and a positive
 * one to stop.
 */
#include "foundation/keys.h"

#include <gtest/gtest.h>
#include <zunkit/charset.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <span>

#include "foundation/file_version.h"
#include "foundation/key_patterns.h"

namespace qmv::test {
namespace {

// In a date key this byte marks a missing part, in a date pattern a part that may have any value.
constexpr uint8_t kAny = 0xFF;

// Reduces a comparison to -1, 0 or 1, for only the sign of its result counts.
int Sign(int order) { return (order > 0) - (order < 0); }

// Compares every key with every other and with itself, in both directions, and expects the order
// of their places in the list. The keys must therefore differ from each other.
template <typename Key>
void ExpectAscending(int (*compare)(const void*, const void*), const std::vector<Key>& keys) {
  for (int i = 0; i < std::ssize(keys); ++i) {
    for (int j = 0; j < std::ssize(keys); ++j) {
      EXPECT_EQ(Sign(compare(keys[i].data(), keys[j].data())), Sign(i - j)) << i << " against " << j;
    }
  }
}

TEST(Keys, DummiesSizesAndTails) {
  const struct {
    KeyKind kind;
    const void* (*dummy)(int*);
    int valueSize;
  } cases[] = {{KeyKind::kFloat, FloatKeyDume, 4},  {KeyKind::kDouble, DoubleKeyDume, 8},
               {KeyKind::kInt32, Int32KeyDume, 4},  {KeyKind::kLarge, LargeKeyDume, 8},
               {KeyKind::kBCD32, BCD32KeyDume, 16}, {KeyKind::kDate, DateKeyDume, 7},
               {KeyKind::kString, StringKeyDume, 9}};
  for (const auto& [kind, dummy, valueSize] : cases) {
    const KeyKindFuncs& funcs = FuncsOfKeyKind(kind);
    int size = 0;
    const auto* bytes = static_cast<const char*>(dummy(&size));
    EXPECT_EQ(funcs.dummy(nullptr), bytes);
    ASSERT_EQ(size, valueSize + 1);
    // The value of a string key counts its NUL: 9 bytes are eight of 0xFF and the NUL, and with
    // the tail byte the key has 10. The numeric and date kinds have no NUL, so all their value
    // bytes are 0xFF.
    std::string key(valueSize - (kind == KeyKind::kString), '\xFF');
    key.resize(size);
    EXPECT_EQ(std::string(bytes, size), key);
    // The tail byte lies behind the value and must not change its size. With 0x45 in it, the
    // stored form takes five bytes more than value and tail.
    key.back() = 0x45;
    EXPECT_EQ(funcs.valueSize(key.data()), valueSize);
    EXPECT_EQ(funcs.storedSize(key.data()), size + 5);
    // Clearing the tail must touch nothing else, so the key equals the dummy again.
    funcs.clearTail(key.data());
    EXPECT_EQ(std::string(bytes, size), key);
  }
  // The NUL added here ends the text, and the one that std::string keeps behind it serves as an
  // empty tail.
  const std::string longKey = std::string(300, 'a') + '\0';
  EXPECT_EQ(FuncsOfKeyKind(KeyKind::kString).valueSize(longKey.c_str()), 256);
  // The size of the value is capped at 256, the stored size is not: 300 characters, the NUL and
  // the tail make 302, and an empty tail adds nothing.
  EXPECT_EQ(FuncsOfKeyKind(KeyKind::kString).storedSize(longKey.c_str()), 302);
}

TEST(Keys, MissingPartsOfADateSortLastInBothOrdersButForTheYear) {
  // The years are 2047, as 7 * 256 + 255, and 2048, as 8 * 256 + 0. The low byte of the earlier
  // year is the greater one, so the high byte has to be compared first.
  const PackedDate early = {7, 0xFF, 5, 4, 0, 0, 0}, fourth = {8, 0, 5, 4, 0, 0, 0}, tenth = {8, 0, 5, 10, 0, 0, 0};
  const PackedDate noDay = {8, 0, 5, kAny, 0, 0, 0}, noYear = {kAny, kAny, 5, 4, 0, 0, 0};
  const PackedDate dummy = {kAny, kAny, kAny, kAny, kAny, kAny, kAny};
  ExpectAscending<PackedDate>(DateKeyCompare, {early, fourth, tenth, noDay, noYear, dummy});
  // Descending order turns years, months and days round, but a missing day still follows the days
  // that are there. A missing year counts as the greatest year and so comes first; only the
  // complete dummy stays at the end.
  ExpectAscending<PackedDate>(DateKeyCompareDescent, {noYear, tenth, fourth, noDay, early, dummy});
}

TEST(Keys, StringsSortByUnsignedBytesWithTheDummyLast) {
  const std::string dummy = static_cast<const char*>(StringKeyDume(nullptr));
  // The first byte of "中" is above 0x7F. Compared as signed characters it would come before "B"
  // instead of after "ab".
  ExpectAscending<std::string>(StringKeyCompare, {"", "B", "a", "ab", "中", dummy});
  ExpectAscending<std::string>(StringKeyCompareDescent, {"中", "ab", "a", "B", "", dummy});
}

// Each text lies in a buffer whose bytes behind its NUL are left over from another, as in a key buffer or a page: they
// must not count, nor the same bytes behind two equal texts.
TEST(Keys, TextsComparedAWordAtATimeSortAsStringKeyCompareHasThem) {
  // Lengths of 15, 16, 17, 32 and 33 put the NUL or the first difference at the end of a word or
  // just behind one, where a comparison by words is most easily wrong.
  const std::string sixteen = "abcdefghijklmnop";
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "ab",
                                          "\x7F",
                                          "\x80",
                                          "\xFF",
                                          "中",
                                          sixteen.substr(0, 15),
                                          sixteen,
                                          sixteen + "q",
                                          sixteen + "\x80",
                                          sixteen + sixteen,
                                          sixteen + sixteen.substr(0, 15) + "Z",
                                          sixteen + sixteen + "q"};
  // The longest text has 33 bytes and a NUL, which leaves 30 bytes behind it that a comparison may
  // read ahead.
  constexpr size_t kRoom = 64;
  const auto buffered = [&](const std::string& text, char leftOver) {
    std::array<char, kRoom> buffer;
    buffer.fill(leftOver);
    std::ranges::copy(text, buffer.begin());
    buffer[text.size()] = '\0';
    return buffer;
  };
  for (const auto compare : {CompareTextKeyWords, CompareTextKeyEightBytes}) {
    for (const std::string& left : texts) {
      for (const std::string& right : texts) {
        for (const char leftOver : {'\0', 'x', '\xFF'}) {
          // For 'x' the right buffer is filled with 0xFF, so the bytes behind equal texts differ;
          // in the other rounds both buffers have the same filling.
          const auto l = buffered(left, leftOver), r = buffered(right, leftOver == 'x' ? '\xFF' : leftOver);
          EXPECT_EQ(Sign(compare(l.data(), r.data())), Sign(StringKeyCompare(left.c_str(), right.c_str())))
              << left << " against " << right;
        }
      }
    }
  }
}

// Drawn texts of bytes on both sides of 0x80, many of them prefixes of each other or a byte apart, each at the very end
// of its own allocation with no more than kTextKeyOverread drawn bytes behind its NUL, so that a read beyond them is
// an error of the address checker.
TEST(Keys, TextsComparedAWordAtATimeAgreeWithStringKeyCompareOnDrawnTexts) {
  // Zero is left out, as it would end a text early.
  constexpr char kBytes[] = {'\x01', 'a', 'b', '\x7F', '\x80', '\x81', '\xFE', '\xFF'};
  constexpr size_t kLongest = 300;
  std::mt19937 random(11);
  const auto drawByte = [&] { return kBytes[random() % std::size(kBytes)]; };
  const auto draw = [&](size_t length) {
    std::string text;
    std::generate_n(std::back_inserter(text), length, drawByte);
    return text;
  };
  const auto placed = [&](const std::string& text) {
    auto buffer = std::make_unique<char[]>(text.size() + 1 + kTextKeyOverread);
    std::ranges::copy(text + '\0' + draw(kTextKeyOverread), buffer.get());
    return buffer;
  };
  for (int round = 0; round < 20'000; ++round) {
    const std::string left = draw(random() % kLongest);
    // Starts from a prefix of the left text, of any length from nothing to the whole. Half of
    // these are then extended and half get one byte redrawn, so that differences lie deep inside
    // the texts, not just at their start.
    std::string right = left.substr(0, random() % (left.size() + 1));
    if (random() % 2) right += draw(random() % 40);
    if (!right.empty() && random() % 2) right[random() % right.size()] = drawByte();
    const auto l = placed(left), r = placed(right);
    const int expected = Sign(StringKeyCompare(left.c_str(), right.c_str()));
    for (const auto compare : {CompareTextKeyWords, CompareTextKeyEightBytes}) {
      ASSERT_EQ(Sign(compare(l.get(), r.get())), expected) << left << " against " << right;
      // The swapped call must give the opposite sign; it also puts the longer text on the other
      // side.
      ASSERT_EQ(Sign(compare(r.get(), l.get())), -expected) << right << " against " << left;
    }
  }
}

// A search sets a key against the dummy only when the key's first byte is the dummy's: of every kind, a key that sorts
// at or after the dummy must begin with that byte. Most bytes drawn are the dummy's, so that keys come close to it.
TEST(Keys, OnlyKeysThatBeginAsTheDummyDoesSortAtOrAfterIt) {
  std::mt19937 random(5);
  for (const KeyKind kind : {KeyKind::kFloat, KeyKind::kDouble, KeyKind::kInt32, KeyKind::kLarge, KeyKind::kBCD32,
                             KeyKind::kDate, KeyKind::kString}) {
    const KeyKindFuncs& funcs = FuncsOfKeyKind(kind);
    const void* const dummy = funcs.dummy(nullptr);
    size_t atOrAfter = 0;
    for (int round = 0; round < 20'000; ++round) {
      // Zero-filled and longer than any key drawn here, so a string key always has its NUL.
      std::array<uint8_t, kMaxStringKeyText + 2> key{};
      const size_t size = kind == KeyKind::kString ? random() % 12 : funcs.valueSize(dummy);
      // Two draws in three take the dummy's byte outright. The others lie between 1 and that byte
      // and are never zero, which would cut a string key short.
      for (size_t i = 0; i < size; ++i) key[i] = random() % 3 ? kDummyKeyByte : 1 + random() % kDummyKeyByte;
      if (funcs.compare(key.data(), dummy) < 0) continue;
      ++atOrAfter;
      ASSERT_EQ(key[0], kDummyKeyByte) << "kind " << static_cast<int>(kind);
    }
    // Makes sure that the check above was reached at all for this kind.
    EXPECT_GT(atOrAfter, 0u) << "kind " << static_cast<int>(kind);
  }
}

TEST(Keys, SeparatorsShrinkToWholeCharactersOfTheRightKey) {
  // In these rows the separator becomes the shortest start of the right key that sorts after both
  // it and the lower key: "ab" is not beyond "abc", so "abx" is taken, and with "abxa" as the
  // lower key "abxy". A null stands for no change, as when only the whole right key would do or
  // nothing shorter than the separator is found.
  const struct {
    std::string separator;
    const char *right, *lower, *shortened;
  } cases[] = {
      {"abcdef", "abxyz", "abc", "abx"},
      {"abcdef", "abxyz", "abxa", "abxy"},
      {"中一二三", "中国人", "", "中国"},
      {"abcdef", "abx", "abc", nullptr},
      {"abc", "abxyz", "a", nullptr},
      {"bcdef", "abxyz", "a", nullptr},
      {"abcdef", static_cast<const char*>(StringKeyDume(nullptr)), "a", nullptr},
  };
  for (const auto& [separator, right, lower, shortened] : cases) {
    // The byte behind the NUL plays the tail of the key.
    std::string key = separator + '\0' + '\x45';
    EXPECT_EQ(ShortenStringSeparator(kCharsetUTF8, key.data(), right, lower), shortened != nullptr) << right;
    EXPECT_EQ(key.c_str(), shortened ? shortened : separator);
    // A shortened key gets an empty tail behind its new NUL; an unchanged one keeps its old tail.
    EXPECT_EQ(key[std::strlen(key.c_str()) + 1], shortened ? 0 : 0x45);
  }
}

TEST(DatePatterns, TellAScanWhetherToGoOn) {
  const PackedDate key = {7, 0xD8, 5, 10, 1, 2, 3};
  const struct {
    PackedDate pattern;
    // Results without and with the flag that the matcher takes last. They differ once a wildcard
    // precedes the mismatch: day 10 is past day 9, but with any month allowed, a 9th of a later
    // month may still come, so the flag turns 1 into -1. In month 5 against a fixed 4, with the
    // year fixed too, nothing later can match.
    int stopping, goingOn;
  } cases[] = {
      {{7, 0xD8, kAny, 10, kAny, kAny, kAny}, 0, 0},     {{kAny, kAny, 5, 10, 1, 2, 3}, 0, 0},
      {{7, 0xFF, kAny, kAny, kAny, kAny, kAny}, -1, -1}, {{7, 0xD7, kAny, kAny, kAny, kAny, kAny}, 1, 1},
      {{7, 0xD8, 4, kAny, kAny, kAny, kAny}, 1, 1},      {{7, 0xD8, kAny, 9, kAny, kAny, kAny}, 1, -1},
      {{kAny, kAny, 4, kAny, kAny, kAny, kAny}, 1, -1},
  };
  for (const auto& [pattern, stopping, goingOn] : cases) {
    EXPECT_EQ(MatchDatePattern(key.data(), pattern.data(), false), stopping);
    EXPECT_EQ(MatchDatePattern(key.data(), pattern.data(), true), goingOn);
  }
}

TEST(StringPatterns, TellAScanWhetherToGoOn) {
  const struct {
    const char *key, *pattern;
    int stopping, goingOn;
  } cases[] = {
      {"abc", "a%c", 0, 0},   {"abc", "abc%?", 0, 0},  {"12", "12.%", 0, 0},    {"１２", "１２.%", 0, 0},
      {"a2", "a2.%", -1, -1}, {"12", "12.%5", -1, -1}, {"ab", "abc", -1, -1},   {"abc", "ab", 1, 1},
      {"abd", "abc%", 1, 1},  {"abb", "abc%", -1, -1}, {"abc", "a?", 1, -1},    {"abz", "a%c", -1, -1},
      {"azz", "a%c", 1, -1},  {"azz", "a%c%", -1, -1}, {"abcd", "a%??", 1, -1}, {"abzz", "a%?c", 1, -1},
  };
  for (const auto& [key, pattern, stopping, goingOn] : cases) {
    EXPECT_EQ(Sign(MatchStringPattern(kCharsetUTF8, key, pattern, false)), stopping) << key << ' ' << pattern;
    EXPECT_EQ(Sign(MatchStringPattern(kCharsetUTF8, key, pattern, true)), goingOn) << key << ' ' << pattern;
  }
}

// Whole characters; in a pattern also wildcards and escaped characters.
using Items = std::span<const std::string>;

// States the matching rules by plain recursion, simple enough to check by eye but exponential in
// bad cases, so it is used on short texts only. It leaves out the rule for numbers before ".%",
// which the drawn alphabets cannot trigger.
bool MatchesNaively(Items key, Items pattern) {
  if (pattern.empty()) return key.empty();
  if (pattern[0] != "%") {
    // Outside a '%' group, '?' takes exactly one character. An escaped item fits that character
    // literally, which is how a pattern asks for '%' itself.
    return !key.empty() && (pattern[0] == "?" || pattern[0] == '\\' + key[0] || pattern[0] == key[0]) &&
           MatchesNaively(key.subspan(1), pattern.subspan(1));
  }
  size_t marks = 0;
  while (!pattern.empty() && pattern[0] == "%") pattern = pattern.subspan(1);
  for (; !pattern.empty() && pattern[0] == "?"; ++marks) pattern = pattern.subspan(1);
  for (size_t skipped = 0; skipped <= key.size() && (marks == 0 || skipped <= marks); ++skipped) {
    if (MatchesNaively(key.subspan(skipped), pattern)) return true;
  }
  return false;
}

TEST(StringPatterns, MatchTheSameKeysAsANaiveMatcher) {
  // The trail bytes of the first two sets are a backslash and a letter.
  const std::pair<uint32_t, std::vector<std::string>> alphabets[] = {
      {kCharsetGB18030, {"\x81\\", "\x81\x61", "\x81\x30\x81\x30"}},
      {kCharsetBIG5, {"\xA5\\", "\xA5\x61"}},
      {kCharsetUTF8, {"中", "é", "𠀀"}}};
  std::mt19937 random(1);
  // Appends up to six items to the text and also returns them one by one. The naive matcher thus
  // knows where characters begin, while the real one has to find that out from the bytes.
  const auto draw = [&](const std::vector<std::string>& alphabet, std::string& text) {
    std::vector<std::string> items(random() % 7);
    for (std::string& item : items) text += item = alphabet[random() % alphabet.size()];
    return items;
  };
  for (const auto& [charset, wide] : alphabets) {
    std::vector<std::string> characters = wide, patternItems = wide;
    // The repeated "a" makes matches more frequent. In a key '%' and the backslash are ordinary
    // characters; a pattern has them only as wildcard or in escaped form.
    characters.insert(characters.end(), {"a", "a", "a", "%", "\\"});
    patternItems.insert(patternItems.end(), {"a", "a", "%", "%", "%", "?", "?", "\\%", "\\\\", '\\' + wide[0]});
    int matches = 0;
    for (int round = 0; round < 30000; ++round) {
      std::string key, pattern;
      const std::vector<std::string> keyItems = draw(characters, key);
      const bool expected = MatchesNaively(keyItems, draw(patternItems, pattern));
      // The flag alternates from round to round, since it may change the sign of a mismatch but
      // never whether a key matches.
      ASSERT_EQ(MatchStringPattern(charset, key.c_str(), pattern.c_str(), round % 2) == 0, expected)
          << testing::PrintToString(key) << ' ' << testing::PrintToString(pattern);
      matches += expected;
    }
    // Guards against alphabets that hardly ever match, which would leave half of the matcher
    // untested.
    EXPECT_GT(matches, 1000);
  }
}

// Plain backtracking would not finish these.
TEST(StringPatterns, ManyWildcardsTakeNoExponentialTime) {
  const std::string key(200, 'a');
  for (const char* piece : {"%a", "%??????????a"}) {
    std::string pattern;
    for (int i = 0; i < 30; ++i) pattern += piece;
    // The key has no 'b', so every way of placing the groups would have to be tried and rejected.
    // The next line adds the 'b' to key and pattern, and the match must be found.
    EXPECT_LT(MatchStringPattern(kCharsetUTF8, key.c_str(), (pattern + "%b").c_str(), true), 0);
    EXPECT_EQ(MatchStringPattern(kCharsetUTF8, (key + 'b').c_str(), (pattern + 'b').c_str(), true), 0);
  }
}

// Runs of wildcards in a row take no character of the key each, so they must not nest a try each.
TEST(StringPatterns, ALongRunOfWildcardsNeedsNoDeepStack) {
  std::string pattern;
  for (int i = 0; i < 100000; ++i) pattern += "%?";
  // The run allows up to 100000 characters before the 'b' but demands none, so skipping the single
  // "a" is enough.
  EXPECT_EQ(MatchStringPattern(kCharsetUTF8, "ab", (pattern + 'b').c_str(), false), 0);
  EXPECT_EQ(MatchStringPattern(kCharsetUTF8, "ab", (pattern + "%").c_str(), false), 0);
  EXPECT_NE(MatchStringPattern(kCharsetUTF8, "ac", (pattern + 'b').c_str(), false), 0);
}

// A value filter meets long values: a pattern of many groups may nest no call for each, and groups that a '%' follows
// take their first place in linear time.
TEST(StringPatterns, ManyGroupsAgainstALongValueNeedNoDeepStack) {
  constexpr int kGroups = 100000;
  const std::string key(kGroups, 'a');
  // "%a?" takes at least two characters, so half as many groups use up the whole key; the other
  // groups need at least one each. With a 'b' at the end no placement can succeed, as the key has
  // none.
  const struct {
    const char* group;
    int count;
    const char* end;
    int order;
  } cases[] = {
      {"%a", kGroups, "", 0},         {"%a", kGroups, "b", -1}, {"%a?", kGroups / 2, "", 0},
      {"%a?", kGroups / 2, "%b", -1}, {"%?a", kGroups, "", 0},  {"%??a", kGroups, "", 0},
  };
  for (const auto& [group, count, end, order] : cases) {
    std::string pattern;
    for (int i = 0; i < count; ++i) pattern += group;
    EXPECT_EQ(MatchStringPattern(kCharsetUTF8, key.c_str(), (pattern + end).c_str(), false), order) << group << end;
  }
}

TEST(SearchTexts, AreClassifiedByBlanksAndWildcards) {
  // With the flag true the answer is -1 for a null or blank text, 1 for one of blanks and
  // wildcards alone, and 0 otherwise. With it false the answer is 1 if a wildcard is in force:
  // "a\\%" has an escaped one and gives 0, while in "\\\\?" the backslash itself is escaped, so
  // the '?' counts. In "\x81\\%" the backslash is the second byte of a GB18030 character and
  // escapes nothing, so the '%' counts too.
  const struct {
    const char* text;
    int blankMode, wildcardMode;
  } cases[] = {{nullptr, -1, 0}, {" \t\n", -1, 0}, {" ? %", 1, 1},    {"a%", 0, 1}, {"a\\%", 0, 0},
               {"a\\", 0, 0},    {"\\\\?", 0, 1},  {"\x81\\%", 0, 1}, {"%?a", 0, 1}};
  for (const auto& [text, blankMode, wildcardMode] : cases) {
    EXPECT_EQ(ClassifySearchText(text, true, kCharsetGB18030), blankMode) << text;
    EXPECT_EQ(ClassifySearchText(text, false, kCharsetGB18030), wildcardMode) << text;
  }
}

}  // namespace
}  // namespace qmv::test
