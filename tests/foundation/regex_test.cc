/*
 * Runs the library's regex calls, mostly through Pattern, which compiles on construction, deletes
 * on destruction and turns a match into a string of offsets, so that a whole result is compared at
 * once. Further tests cover error offsets, patterns that need UTF-8, the rewriting of the
 * library's own escapes, and one pattern shared by threads.
 */
#include <gtest/gtest.h>
#include <qmvkernel/foundation.h>
#include <zunkit/charset.h>

#include <string>
#include <thread>

namespace qmv::test {
namespace {

struct Pattern {
  ZKS_Regex regex;
  int code;

  // A failed compile is only kept in code; Find then answers "error", and the destructor still
  // runs on the regex.
  explicit Pattern(const std::string& text, int flags = 0) : code(ZKF_RegexCompile(&regex, text.c_str(), flags)) {}
  ~Pattern() { ZKF_RegexDelete(&regex); }

  // The match and each group, as "start-end"; empty for no match.
  std::string Find(const std::string& text, int flags = 0) const {
    // Slot 0 is the whole match, hence one more than the groups. For (a)|(b)(c)? on "xb" the slots
    // give 1-2, none, 1-2, none.
    std::vector<ZKS_RegexMatch> matches(regex.groupCount + 1);
    const int result = ZKF_RegexExecute(&regex, text.c_str(), matches.size(), matches.data(), flags);
    if (result != 0) return result == kRegexNoMatch ? "" : "error";
    std::string found;
    for (const auto& [start, end] : matches) {
      found += start == -1 && end == -1 ? "none " : std::to_string(start) + '-' + std::to_string(end) + ' ';
    }
    found.pop_back();
    return found;
  }
};

std::string Rewritten(std::string pattern) {
  // The rewrite works in place and can lengthen the pattern, so spare room is added first;
  // returning c_str() cuts off what is left of it.
  pattern.resize(pattern.size() + 2 * kRegexRuleGrowth);
  ZKF_RegexUTF8Rule(pattern.data());
  return pattern.c_str();
}

TEST(Regex, MatchesUnderEachFlag) {
  constexpr int kUnlistedFlag = 0x200;  // would make repeats lazy
  // Offsets count bytes: 中 takes 3 in UTF-8, hence 1-4. Invalid UTF-8 in the text is an error, not
  // a missing match.
  const struct {
    const char* pattern;
    int compileFlags;
    const char* text;
    int matchFlags;
    const char* found;
  } cases[] = {
      {"(a)|(b)(c)?", 0, "xb", 0, "1-2 none 1-2 none"},
      {"b", 0, "B", 0, ""},
      {"b", kRegexIgnoreCase, "B", 0, "0-1"},
      {"^b", 0, "a\nb", 0, ""},
      {"^b", kRegexMultiLine, "a\rb", 0, "2-3"},
      {"a.b", 0, "a\rb", 0, ""},
      {"a.b", kRegexDotAll, "a\rb", 0, "0-3"},
      {"^a", 0, "a", kRegexNotAtStart, ""},
      {"a$", 0, "a", kRegexNotAtEnd, ""},
      {"a+", kUnlistedFlag, "aaa", 0, "0-3"},
      {"\\p{Han}", kRegexUTF8, "a中", 0, "1-4"},
      {"a", kRegexUTF8, "\xFF", 0, "error"},
  };
  for (const auto& [pattern, compileFlags, text, matchFlags, found] : cases) {
    EXPECT_EQ(Pattern(pattern, compileFlags).Find(text, matchFlags), found) << pattern;
  }
}

TEST(Regex, WithoutCapturesTellsOnlyWhetherItMatches) {
  const Pattern pattern("(a)(b)", kRegexNoCapture);
  ASSERT_EQ(pattern.code, 0);
  // The 7s are marks: without captures the call must leave the array alone even when it matches.
  ZKS_RegexMatch matches[3] = {{7, 7}, {7, 7}, {7, 7}};
  EXPECT_EQ(ZKF_RegexExecute(&pattern.regex, "xab", 3, matches, 0), 0);
  for (const auto& [start, end] : matches) EXPECT_TRUE(start == 7 && end == 7);
  EXPECT_EQ(ZKF_RegexExecute(&pattern.regex, "ba", 3, matches, 0), kRegexNoMatch);
}

TEST(Regex, AnErrorGivesItsOffsetInTheCallersPattern) {
  const Pattern pattern("ab(c");
  ASSERT_NE(pattern.code, 0);
  EXPECT_EQ(pattern.regex.errorOffset, 4u);
  char message[128];
  EXPECT_GT(ZKF_RegexError(pattern.code, &pattern.regex, message, sizeof message), 0u);
  EXPECT_NE(std::string(message).find(" at offset 4"), std::string::npos) << message;
  EXPECT_EQ(pattern.Find("abc"), "error");
}

TEST(Regex, TellsWhichPatternsNeedUTF8) {
  for (const char* pattern : {"a中", "\\中", R"([\CH])", R"([\U])", R"(\u{41})"}) {
    EXPECT_TRUE(ZKF_RegexExtended(pattern, kCharsetUTF8)) << pattern;
  }
  for (const char* pattern : {"", "a+", "a\\", R"(\u)", R"(\C)", R"(\\U)", "\x81\x40"}) {
    EXPECT_FALSE(ZKF_RegexExtended(pattern, kCharsetUTF8)) << pattern;
  }
  EXPECT_TRUE(ZKF_RegexExtended("\x81\x40", kCharsetGB18030));
}

TEST(Regex, RewritesItsOwnEscapes) {
  EXPECT_EQ(Rewritten(R"([\U]\u{4e00}\u4\\U\)"), R"([\x{1}-\x{10ffff}]\x{4e00}\u4\\U\)");
  EXPECT_EQ(Pattern(Rewritten(R"([\U]+)"), kRegexUTF8).Find("a中𠀀"), "0-8");
  // The match starts after the one-byte | and covers 3 + 4 + 3 bytes, ending at 11: U+9FAF is in
  // the class and U+9FB0 is not.
  EXPECT_EQ(Pattern(Rewritten(R"([\CH]+)"), kRegexUTF8).Find("|中𠀀\u9faf\u9fb0"), "1-11");
}

TEST(RegexThreads, ShareAPatternButNotItsOffsets) {
  const Pattern pattern("a(b+)");
  // Declared after pattern, so the threads are joined before the pattern is deleted.
  std::vector<std::jthread> threads;
  for (size_t count = 1; count <= 4; ++count) {
    threads.emplace_back([&pattern, count] {
      const std::string end = std::to_string(count + 1), expected = "0-" + end + " 1-" + end;
      for (int i = 0; i < 2000; ++i) ASSERT_EQ(pattern.Find('a' + std::string(count, 'b')), expected);
    });
  }
}

}  // namespace
}  // namespace qmv::test
