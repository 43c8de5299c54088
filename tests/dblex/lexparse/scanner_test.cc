/*
 * Runs the token scanners over short texts and compares what they return with expected token
 * strings. ScanAll steps through a text one token at a time and checks the byte accounting of each
 * call; Show turns the result into a string, and Check does so for tables of cases. The sign and
 * character set given to Env decide which behaviour is tested. Two tests use random texts from
 * fixed seeds: one compares ScanToken with ScanUnicodeToken, the other relies on ScanAll's own
 * checks alone.
 */
#include "lexparse/scan/scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixtures/texts.h"
#include "lexparse/lexical_sign.h"
#include "lexparse/scan/token_cursor.h"

namespace qmv::test {
namespace {

struct Scanned {
  ZKS_TokenDesc token;
  std::string text;

  // The bytes to move on by: those skipped plus those kept. At least 1, since a byte such as 0xFF
  // can give no text and nothing skipped, and the loop in ScanAll would then stand still.
  size_t Step() const { return std::max<size_t>(token.skipped + text.size(), 1); }
};

// Scans a copy of exactly the text's size, so that the address sanitizer sees any look past its end.
std::vector<Scanned> ScanAll(ZKS_LEXENV env, std::string_view text, decltype(ScanToken) scan = ScanToken) {
  const std::vector<char> bytes(text.begin(), text.end());
  // Filled with a byte other than zero, so that a missing terminator makes the text longer than
  // the returned length.
  std::vector<char> buffer(kTokenBufferSize, '~');
  std::vector<Scanned> tokens;
  for (size_t done = 0; done < bytes.size(); done += tokens.back().Step()) {
    // Just the cursor and the remaining count are set anew. Whatever else the scanner leaves in
    // env, such as splitCountdown, carries over to the next token, as it would in a parse.
    env.cursor = bytes.data() + done;
    env.remaining = static_cast<uint32_t>(bytes.size() - done);
    ZKS_TokenDesc token = {};
    const uint32_t length = scan(token, buffer.data(), env);
    tokens.push_back({token, buffer.data()});
    EXPECT_EQ(length, tokens.back().text.size());
    EXPECT_LE(token.lead, token.skipped);
    EXPECT_LE(tokens.back().Step(), env.remaining);
    // An end token can come before the last byte, as at a zero byte within the text, so the loop
    // must stop here and not by size alone.
    if (token.type == kTokenEnd) break;
  }
  return tokens;
}

ZKS_LEXENV Env(uint16_t sign, uint32_t charset = kCharsetUTF8) {
  ZKS_LEXENV env = {};
  env.sign = sign;
  env.charset = charset;
  env.positionMode = kPositionParagraphSentence;
  return env;
}

// Sets one field, named by a member pointer, to 1 in a copy of env. As it takes and returns
// values, the shorthands below can be nested around Env.
template <auto field>
ZKS_LEXENV With(ZKS_LEXENV env) {
  env.*field = 1;
  return env;
}
constexpr auto Query = With<&ZKS_LEXENV::phraseMode>;
constexpr auto DotSplit = With<&ZKS_LEXENV::dotSplit>;
constexpr auto KeepCase = With<&ZKS_LEXENV::keepCase>;
// Puts 1 in place of the mode that Env chose, which makes the Unicode scanner give no break
// tokens.
constexpr auto WordsOnly = With<&ZKS_LEXENV::positionMode>;

// A token shows as type:text; a word as its text alone; then its connector in <> and its wildcard in {}.
std::string Show(const ZKS_LEXENV& env, std::string_view text) {
  std::string shown;
  // Texts and expectations are written in UTF-8 and converted on the way in and out, so one table
  // serves several character sets.
  for (const auto& [token, tokenText] : ScanAll(env, InCharset(text, env.charset))) {
    if (!shown.empty()) shown += ' ';
    if (token.type != kTokenWord) shown += std::to_string(token.type) + ':';
    if (token.type != kTokenBreak) shown += FromCharset(tokenText, env.charset);
    if (token.prefix) shown += {'<', static_cast<char>(token.prefix), '>'};
    if (token.mark) shown += {'{', static_cast<char>(token.mark), '}'};
  }
  return shown;
}

struct Case {
  ZKS_LEXENV env;
  std::string_view text, tokens;
};

void Check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Show(c.env, c.text), c.tokens) << c.text << " at sign " << c.env.sign << " in set " << c.env.charset;
  }
}

// Scans the whole text, so ScanAll's checks cover the later tokens too. The text must not be
// empty, or there is no front to return.
Scanned First(const ZKS_LEXENV& env, std::string_view text) { return ScanAll(env, text).front(); }

std::string Repeated(std::string_view piece, int count) {
  std::string text;
  while (count--) text += piece;
  return text;
}

// A comma is dropped where one to three digits come before it and exactly three follow:
// 1,234,567.89 becomes 1234567.89, but 1,23 and 1234,567 fall apart. After a decimal point it no
// longer joins, so 1.5,000 gives 1.5, a comma and 000.
TEST(UnicodeScanner, JoinsNumbersAndConnectors) {
  const ZKS_LEXENV env = Env(14);
  // A hyphen at a line end vanishes between letters, making hyphenation, but stays after x1 and
  // before 1, where a digit is involved. A character reference such as &#65; is one token at sign
  // 14, while &#; has no digits and is split up. With dotSplit, letters and digits part as well:
  // abc123x gives three tokens, and v-2 gives v- and 2.
  Check({
      {env, "Hello, World (a|b^c) & $ ", "hello 11:, world 2:( a 5:| b 6:^ c 3:) 4:& 8:$ 0:"},
      {KeepCase(env), "Hello ÉCOLE", "Hello 13:ÉCOLE"},
      {env, "1,234,567.89 1,23 1,2345 1234,567", "1234567.89<.> 1 11:, 23 1 11:, 2345 1234 11:, 567"},
      {env, "1,234.5.6 1,234a 1,234-5 1,234.a", "1234.5<.> 11:. 6 1234 a 1234 8:- 5 1234 11:. a"},
      {env, "1.2.3 1.5,000 www.a.org. end", "1.2.3<.> 1.5<.> 11:, 000 www.a.org<.> 11:. end"},
      {env, "12:30:05pm a:1 50% a% C++ c+ a1++", "12:30:05<:> pm a 8:: 1 50%<%> a 8:% c++<+> c 8:+ a1 8:+ 8:+"},
      {env, "e-mail AT&T a_b/c a- -b", "e-mail<-> at&t<&> a_b/c<_> a 8:- 8:- b"},
      {Env(5), "a_b.c", "a_b.c<.>"},
      {env, "c# f#", "c#<#> f#<#>"},
      {Env(7), "c# f#", "c 8:# f 8:#"},
      {Query(Env(7)), "c# f#", "c 8:# f#<#>"},
      {env, "hyphen-\r\nAtion x1-\ny a-\n1", "hyphenation x1 8:- y a 8:- 1"},
      {env, "a&#X41;&#65;&Amp;b &#; &#6x;", "a &#x41; &#65; &amp; b 4:& 8:# 11:; 4:& 8:# 6x 11:;"},
      {Env(7), "&amp; a&amp;", "4:& amp 11:; a&amp<&> 11:;"},
      {DotSplit(env), "abc123x v-2 v.12 a-b", "abc 123 x v-<-> 2 v.<.> 12 a-b<->"},
  });
}

// Sign 9 lets Cyrillic and Latin letters share a token; sign 10 parts them, and a hyphen between
// the two does not join them either. In a query, a wildcard in front turns the Cyrillic token into
// a plain word, so the last row has no type number.
TEST(UnicodeScanner, KeepsScriptsApartBySign) {
  Check({
      {Env(9), "Мирabc", "13:мирabc"},
      {Env(10), "Мирabc1 мир-abc", "13:мир abc1 13:мир 8:- abc"},
      {Env(11), "αb", "14:α b"},
      {Env(12), "αb かなカナ", "13:αb 13:かな 13:カナ"},
      {Query(Env(14)), "%мир", "%мир{%}"},
  });
}

// Blanks and a single line end inside a run of ideographs disappear, giving 中文字典. A line end
// becomes a break when an ideographic space or a blank line follows. Full-width １．２．３ stops after
// the second number, although the half-width form is joined whole.
TEST(UnicodeScanner, GivesTheSameTokensInEveryCharacterSet) {
  for (const uint32_t charset : {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    const ZKS_LEXENV env = Env(14, charset);
    Check({
        {env, "中 文\t　字\r\n典，ＡＢ１。（a", "9:中文字典 12:， 13:ａｂ１ 12:。 14:（ a"},
        {env, "中\n　文\n\n \n字\na", "9:中 15: 9:文 15: 9:字 a"},
        {WordsOnly(env), "中\n　文\n\n \n字\n\na", "9:中文字 a"},
        {env, "３，０００．５ ３，０ １．２．３ Ａ．Ｂ．Ｃ 1．2",
         "13:３０００．５ 13:３ 12:， 13:０ 13:１．２ 14:． 13:３ 13:ａ．ｂ．ｃ 1 14:． 2"},
        {env, "1,234.5５ 1５,000", "1234.5<.> 13:５ 1５ 11:, 000"},
    });
  }
  // The second character takes four bytes in GB18030. Sign 4 makes it a token of its own, and sign
  // 5 lets it stay in the run.
  Check({{Env(4, kCharsetGB18030), "中𠀀文", "9:中 16:𠀀 9:文"}, {Env(5, kCharsetGB18030), "中𠀀文", "9:中𠀀文"}});
}

// Sign 6 reports a query's wildcard as a mark and sign 5 as a connector. Outside a query the same
// signs are punctuation. An escaped wildcard keeps its backslash in one token, but the backslash
// before a stands alone.
TEST(UnicodeScanner, TakesTheWildcardsOfAQuery) {
  Check({
      {Query(Env(6)), "comp%ter ?%a b? a.% % ?", "comp%ter{%} ?%a{%} b?{?} a.%<.>{%} 8:% 8:?"},
      {Query(Env(5)), "comp%ter ?a", "comp%<%> ter ?a<?>"},
      {Query(Env(14)), R"(\% \\ \? \a)", R"(8:\% 8:\\ 8:\? 8:\ a)"},
      {Env(14), R"(%a b? \%)", R"(8:% a b 11:? 8:\ 8:%)"},
  });
}

TEST(UnicodeScanner, AccountsForEveryByte) {
  const Scanned number = First(Env(14), " \r\n1,234,567;");
  // The blank, the carriage return and the line feed make the lead of 3; the two dropped commas
  // bring skipped to 5. With the seven digits kept, the step is 12, just up to the semicolon.
  EXPECT_EQ(number.token.lead, 3u);
  EXPECT_EQ(number.token.skipped, 5u);
  EXPECT_EQ(First(Env(14), "\r\n\r\n  a").Step(), 6u);
  EXPECT_EQ(First(Env(14), std::string(" \0a", 3)).token.type, kTokenEnd);

  // The Kelvin sign has three bytes, its small form one.
  EXPECT_EQ(First(Env(14), "\u212Am x").text, "km");
  // Four bytes are read and two kept, so the two lost by lower-casing must be counted as skipped.
  EXPECT_EQ(First(Env(14), "\u212Am x").Step(), 4u);

  // The two halves of a surrogate pair, each encoded in three bytes. They are joined into one
  // character of four bytes, yet the step must still cover all six; rawUtf8 leaves them as they
  // are.
  const std::string pair = "\xED\xA1\x80\xED\xB0\x80";
  EXPECT_EQ(First(Env(14), pair).text, "𠀀");
  EXPECT_EQ(First(Env(14), pair).Step(), 6u);
  EXPECT_EQ(First(With<&ZKS_LEXENV::rawUtf8>(Env(14)), pair).text, pair);
}

TEST(UnicodeScanner, SetsTheFlagsThatTheParseReads) {
  EXPECT_TRUE(First(Env(14), ",").token.commaFlag && First(Env(14), "，").token.commaFlag);
  EXPECT_FALSE(First(Env(14), "。").token.commaFlag);
  EXPECT_TRUE(First(Env(14), "*").token.punctFlag && First(Env(14), "（").token.punctFlag);
  EXPECT_FALSE(First(Env(14), "%").token.punctFlag || First(Env(14), "$").token.punctFlag);
  EXPECT_FALSE(First(Env(14), "!\b").token.markedBreakFlag);
  // The backspace after the sign counts as a mark when env.marked is set, and is then consumed
  // along with it, hence the step of 2.
  const Scanned marked = First(With<&ZKS_LEXENV::marked>(Env(14)), "!\bx");
  EXPECT_TRUE(marked.token.markedBreakFlag);
  EXPECT_EQ(marked.Step(), 2u);

  // Calls ScanToken directly, because ScanAll works on its own copy of env and the countdown left
  // there would be lost.
  for (const uint16_t sign : {13, 14}) {
    ZKS_LEXENV env = DotSplit(Env(sign));
    env.cursor = "a1";
    env.remaining = 2;
    ZKS_TokenDesc token;
    char text[kTokenBufferSize];
    ScanToken(token, text, env);
    EXPECT_EQ(uint32_t{env.splitCountdown}, sign == 14 ? 2u : 0u);
  }
}

TEST(UnicodeScanner, CommonTokensComeOutAsByTheGeneralRoad) {
  const std::string_view pieces[] = {"a",   "Z",     "word", "Elephant", " ",   " ",    " ",  ",",
                                     ".",   "\n",    "-",    "1",        "é",   "2026", ":",  "%",
                                     "234", "12:30", "2nd",  "1,234",    "1.5", "3.",   "a1", "12345678901234567"};
  std::mt19937 random(1);
  std::string text;
  while (text.size() < 100000) {
    text += pieces[random() % std::size(pieces)];
    // Adds one or two stray bytes about every fourth time. Zero is left out, since it would end
    // the scan and leave the rest of the text untested.
    if (random() % 4 == 0) text.append(1 + random() % 2, static_cast<char>(1 + random() % 255));
  }
  const auto expectSame = [](const ZKS_LEXENV& env, std::string_view scanned) {
    const std::vector<Scanned> fast = ScanAll(env, scanned), general = ScanAll(env, scanned, ScanUnicodeToken);
    ASSERT_EQ(fast.size(), general.size());
    for (size_t i = 0; i < fast.size(); ++i) {
      ASSERT_EQ(fast[i].text, general[i].text);
      // Compares the descriptors byte for byte, so a field added later is covered as well. This
      // needs both to start zeroed, as ScanAll does.
      ASSERT_EQ(std::memcmp(&fast[i].token, &general[i].token, sizeof(ZKS_TokenDesc)), 0) << fast[i].text;
    }
  };
  // The general road differs by sign and character set, and a query's reads wildcards; the short cut must not.
  std::vector<ZKS_LEXENV> envs = {Query(Env(14)), Query(Env(5)), KeepCase(Env(0)), DotSplit(Env(14))};
  for (uint16_t sign = 0; sign <= kLexicalSignCurrent; ++sign) {
    envs.push_back(Env(sign));
    // Signs below kSignUnicodeScanner are compared in UTF-8 alone; in the other sets they do not
    // go through the general road.
    if (sign >= kSignUnicodeScanner) envs.insert(envs.end(), {Env(sign, kCharsetGB18030), Env(sign, kCharsetBIG5)});
  }
  for (const ZKS_LEXENV& env : envs) {
    SCOPED_TRACE(testing::Message() << "sign " << env.sign << ", character set " << env.charset);
    expectSame(env, text);
    // The end of a text, where fewer bytes are left than the short cut looks at.
    for (size_t start = 0; start + 24 < text.size(); start += 97) expectSame(env, text.substr(start, random() % 24));
  }
}

// Slashes and hyphens join letters to letters, so a/b holds and a/1 does not. Among numbers
// 12/31/99 is one token, but 1/2 is three, and 12/345/6 stops after 345. A word of 26 letters is
// cut to 20, and the next token is the full stop, so the letters cut off are skipped and not
// scanned again.
TEST(JoiningScanner, JoinsWordsAndDates) {
  for (const uint32_t charset : {kCharsetNone, kCharsetGB18030, kCharsetBIG5}) {
    const ZKS_LEXENV env = Env(2, charset);
    Check({
        {env, "E-Mail a/b a/1 a_1 c#d", "e-mail<-> a/b</> a 8:/ 1 a_1<_> c 8:# d"},
        {Env(3, charset), "c#d", "c#d<#>"},
        {env, "12/31/99a 99-1-31 12/345/6 1/2", "12/31/99</> a 99-1-31<-> 12/345</> 8:/ 6 1 8:/ 2"},
        {env, "1,000 1,0000 3.14 12:30 1:2", "1000 1 11:, 0000 3.14<.> 12:30<:> 1 8:: 2"},
        {env, "c++x 50%a %a", "c++<+> x 50%<%> a 8:% a"},
        {Query(env), "%Ab c?d ?", "%ab<%> c?<?> d 11:?"},
        {env, "in-\nto in-\r\nto a\rb", "into in 8:- to ab"},
        {WordsOnly(env), "a\nb\r\n\r\n\tc\n\td\n e", "a b 15: c d 15: e"},
        {env, "abcdefghijklmnopqrstuvwxyz.", "abcdefghijklmnopqrst 11:."},
    });
  }
}

// Twelve ideographs take 24 bytes and still form one token: the limit of 20 that cuts a word of
// letters does not apply to them in the scanner.
TEST(JoiningScanner, ReadsDoubleByteText) {
  for (const uint32_t charset : {kCharsetGB18030, kCharsetBIG5}) {
    const ZKS_LEXENV env = Env(2, charset);
    Check({
        {env, "　a中 文\t字　典\n中\n\n文。（", "a 9:中文字典中 15: 9:文 12:。 14:（"},
        {env, "ＡＺ\n１　ｂ", "13:ａｚ１ 13:ｂ"},
        {env, "中文中文中文中文中文中文", "9:中文中文中文中文中文中文"},
    });
    // The ideographic space has two bytes in these sets. Sign 1 takes it with the word before it,
    // a step of 4, while sign 2 leaves it for the next token.
    EXPECT_EQ(First(Env(1, charset), InCharset("ab　c", charset)).Step(), 4u);
    EXPECT_EQ(First(env, InCharset("ab　c", charset)).Step(), 2u);
  }
  Check({
      {Env(2, kCharsetGB18030), "３，０００．５ａ．６ ３，０", "13:３０００．５ａ 14:． 13:６ 13:３ 12:， 13:０"},
      {Env(2, kCharsetBIG5), "３﹐０００﹒５", "13:３０００﹒５"},
      {Env(2, kCharsetGB18030), "中𠀀文", "9:中 16:𠀀 9:文"},
  });
}

// Commas are looser here than in the joining scanner: 1,234,5678 becomes one number, although four
// digits follow the last comma. A query's wildcard belongs to the word it precedes, so c% leaves
// the % alone. A comma just before a line end disappears.
TEST(PlainScanner, ReadsWordsWithoutConnectors) {
  for (const uint32_t charset : {kCharsetNone, kCharsetGB18030, kCharsetBIG5}) {
    const ZKS_LEXENV env = Env(0, charset);
    Check({
        {env, "E-Mail 3.14 %a ", "e 8:- mail 3 11:. 14 8:% a 0:"},
        {KeepCase(env), "Word", "Word"},
        {Query(env), "%a ?b c%", "%a<%> ?b<?> c 8:%"},
        {env, "1,234,5678 1,23", "12345678 1 11:, 23"},
        {env, "in-\nto in-\r\nto", "into into"},
        {env, "a\nb\n c.\n\r\nd", "a b 15: c 11:. 15: d"},
        {env, "ab,\r\ncd", "ab cd"},
        {env, "abcdefghijklmnopqrstuvwxy.", "abcdefghijklmnopqrst 11:."},
    });
  }
}

// Unlike at sign 2, a tab ends a run of ideographs. A line end before an ideographic space gives a
// break between letters but none between ideographs.
TEST(PlainScanner, ReadsDoubleByteText) {
  for (const uint32_t charset : {kCharsetGB18030, kCharsetBIG5}) {
    const ZKS_LEXENV env = Env(0, charset);
    Check({
        {env, "　　中 文　字\r\n典\t中。ＡＺ\n１（", "9:中文字典 9:中 12:。 13:ａｚ１ 14:（"},
        {env, "中\n　文", "9:中 9:文"},
        {env, "a\n　b\r\n\t　c", "a 15: b 14:　 c"},
    });
    EXPECT_EQ(First(env, InCharset("ab　c", charset)).Step(), 4u);
  }
  Check({{Env(0, kCharsetGB18030), "３，０００ ３，０ 中𠀀", "13:３０００ 13:３ 12:， 13:０ 9:中𠀀"}});
}

// With no character set, double-byte and four-byte sequences are still kept together, and the
// single high byte comes out without text. With GB18030, a lead byte without its partner is passed
// over on the way to the next word.
TEST(EarlyScanners, PassBytesThatAreNoCharacters) {
  for (const uint16_t sign : {0, 1}) {
    Check({{Env(sign, kCharsetNone), "ab\xD6\xD0\x81\x30\x81\x30\xE9 c", "ab 16:\xD6\xD0 16:\x81\x30\x81\x30 8: c"}});
    const ZKS_LEXENV env = Env(sign, kCharsetGB18030);
    EXPECT_EQ(First(env, "\x81 a").text, "a");
    EXPECT_EQ(First(env, "\xFF").text, "");
    EXPECT_EQ(First(env, "\xFF").token.skipped, 0u);
    EXPECT_EQ(First(KeepCase(env), "\xFF").text, "\xFF");
  }
}

// The texts are far longer than a token may be, one for each way in which a token can grow. The
// cap is tested before a character is added, so the length may run past kMaxTokenText by less than
// one character buffer.
TEST(Scanners, EndEveryKindOfTokenAtTheCap) {
  const std::string digits(12000, '1');
  const std::string texts[] = {digits,
                               "1:" + digits,
                               "12/" + digits,
                               "1" + Repeated(",000", 4000),
                               Repeated("a-", 6000),
                               Repeated("中", 6000),
                               "１．" + Repeated("１", 6000),
                               Repeated("%", 12000) + "a"};
  for (const uint16_t sign : {0, 1, 14}) {
    for (const std::string& text : texts) {
      for (const Scanned& scanned : ScanAll(Query(Env(sign, kCharsetGB18030)), InCharset(text, kCharsetGB18030))) {
        ASSERT_LT(scanned.text.size(), kMaxTokenText + kCharBufferSize);
      }
    }
  }
  // Too many digits for a character reference, so the ampersand is given back as a token by
  // itself.
  EXPECT_EQ(First(Env(14), "&#" + digits + ";").token.type, kTokenAmpersand);
}

// Has no expectations of its own: the checks in ScanAll and its copy of exact size must catch any
// wrong length or read past the end.
TEST(Scanners, StayWithinTextsCutAnywhere) {
  const std::string_view pieces[] = {"a", "Bc", "1",  "234", ",",  ".",  "-",  "/",  ":",  "&",  "#",  ";", "%",
                                     "?", "+",  "\\", " ",   "\r", "\n", "中", "　", "１", "，", "．", "Ａ"};
  std::mt19937 random(2);
  for (int round = 0; round < 6000; ++round) {
    ZKS_LEXENV env = Env(std::array<uint16_t, 6>{0, 1, 3, 4, 7, 14}[random() % 6], random() % 4);
    env.phraseMode = random() % 2;
    env.dotSplit = random() % 2;
    env.keepCase = random() % 2;
    env.positionMode = 1 + random() % 4;
    std::string text;
    for (size_t count = random() % 24; count > 0; --count) {
      text += InCharset(pieces[random() % std::size(pieces)], env.charset);
      if (random() % 8 == 0) text.back() = static_cast<char>(random());
      if (random() % 16 == 0) text += "\xED\xA1\x80\xED\xB0\x80";
    }
    // The cut may fall inside a character, and may leave nothing at all.
    ScanAll(env, text.substr(0, random() % (text.size() + 1)));
  }
}

// Seven ideographs in UTF-8 are 21 bytes, one over the limit of 20 at sign 2, so six whole ones
// remain and 18 bytes are kept.
TEST(CutToTermLength, KeepsWholeCharactersAndCountsTheRest) {
  const struct {
    uint16_t sign;
    std::string text;
    uint32_t kept;
  } cases[] = {{2, Repeated("a", 30), 20},
               {2, Repeated("中", 7), 18},
               {2, Repeated("a", 20), 20},
               {13, Repeated("a", 99), 48},
               {14, Repeated("a", 81), 80}};
  // Bound by value, since the cut writes its terminator into the text and the cases are constant.
  // The string keeps its old size, which the last check needs.
  for (auto [sign, text, kept] : cases) {
    ZKS_LEXENV env = Env(sign);
    ZKS_TokenDesc token = {};
    EXPECT_EQ(CutToTermLength(text.data(), static_cast<uint32_t>(text.size()), env, &token), kept);
    EXPECT_EQ(std::strlen(text.c_str()), kept);
    EXPECT_EQ(token.skipped, text.size() - kept);
  }
}

}  // namespace
}  // namespace qmv::test
