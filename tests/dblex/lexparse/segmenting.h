// Cases for the segmenters, written with the capitals A to H in place of eight ideographs that all three sets have.
#pragma once

#include <optional>
#include <ranges>
#include <span>

#include "fixtures/texts.h"
#include "parsing.h"

namespace qmv::test {

inline constexpr std::string_view kIdeographs[] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛"};

// Characters other than A to H pass unchanged, so Latin words in a case must be written in small
// letters if Show is to give them back unambiguously.
inline std::string Ideographs(std::string_view text) {
  std::string out;
  for (const char& c : text) out += c >= 'A' && c <= 'H' ? kIdeographs[c - 'A'] : std::string_view(&c, 1);
  return out;
}

// Undoes Ideographs on UTF-8 text; anything in another set has to be converted first. Each
// replacement removes one ideograph, so the search comes to an end.
inline std::string Capitals(std::string text) {
  for (char capital = 'A'; const std::string_view ideograph : kIdeographs) {
    for (size_t at; (at = text.find(ideograph)) != text.npos;) text.replace(at, ideograph.size(), 1, capital);
    ++capital;
  }
  return text;
}

inline std::string Repeated(std::string_view text, size_t times) {
  std::string out;
  while (times-- > 0) out += text;
  return out;
}

// Each dictionary is one text, its lines parted by '|'. An empty one is left out.
struct Dictionaries {
  std::string tagged;    // a segment dictionary of version 4.0: word tag
  std::string words;     // version 4.5: word [tag extra]
  std::string weighted;  // version 6.5: word tag frequency [unused extra]
  std::string custom;
  std::string stop;
  std::string ambiguities;
  std::string pairs;
  std::string singles;
};

// An environment with a host and a dictionary cache of its own.
class Segmenter {
 public:
  // The dictionaries must be registered before ZKF_LexicalParseInit, because their ids go in
  // through the settings.
  Segmenter(uint16_t sign, uint32_t charset, const Dictionaries& from) : charset_(charset) {
    ZKS_WordParseEnv settings = {.sign = sign, .pairs = !from.pairs.empty(), .charset = charset};
    // An empty text adds 0, so the sum is the id of the one dictionary given. Fill at most one of
    // tagged, words and weighted, or the sum names none of them.
    settings.segmentId = Add(kDBTypeSegment, from.tagged, {"#Attribute1"}) +
                         Add(kDBTypeSegment, from.words, {"#Attribute2"}) +
                         Add(kDBTypeSegment, from.weighted, {"#Attribute3"});
    settings.customId = Add(kDBTypeCustom, from.custom);
    settings.stopId = Add(kDBTypeStop, from.stop);
    AddSystem(kSystemAmbiguities, from.ambiguities);
    AddSystem(kSystemWordPairs, from.pairs);
    // The same pairs serve both as word pairs and as character pairs.
    AddSystem(kSystemCharPairs, from.pairs);
    AddSystem(kSystemSingleChars, from.singles);
    EXPECT_TRUE(ZKF_LexicalParseInit(&env, &settings));
    env.positionMode = kPositionWord;
  }

  Terms Cut(std::string_view text, int32_t phraseMode = kParseIndex) {
    // Set on each call, so a query leaves no trace in the index parse after it.
    env.phraseMode = phraseMode;
    return Parse(env, InCharset(Ideographs(text), charset_));
  }

  std::string Show(std::string_view text, int32_t phraseMode = kParseIndex) {
    return Capitals(FromCharset(Placed(Cut(text, phraseMode)), charset_));
  }

  // The order matters: lexicons refers to host, and env, declared last of the three, is destroyed
  // before the dictionaries and the host it was set up with.
  host::MemoryHost host;
  Lexicons lexicons{host};
  OwnedLexEnv env;

 private:
  // The heading arrives by value and the lines of the text are appended to it, which keeps the
  // attribute line first.
  static Lexicons::Lines LinesOf(std::string_view text, Lexicons::Lines lines = {}) {
    for (const auto line : std::views::split(text, '|')) lines.push_back(Ideographs({line.begin(), line.end()}));
    return lines;
  }

  // Id 0 stands for no dictionary.
  uint32_t Add(uint32_t dbType, std::string_view text, const Lexicons::Lines& heading = {}) {
    return text.empty() ? 0 : lexicons.Add(dbType, LinesOf(text, heading), charset_);
  }

  void AddSystem(uint32_t kind, std::string_view text) {
    if (!text.empty()) lexicons.AddSystem(kind, LinesOf(text), charset_);
  }

  uint32_t charset_;
};

struct SegmentCase {
  const char* name;
  Dictionaries dictionaries;
  std::string text;
  std::string index;
  std::optional<std::string> query;  // as the index, unless given
};

inline void CheckCases(uint16_t sign, std::initializer_list<uint32_t> charsets, std::span<const SegmentCase> cases) {
  for (const uint32_t charset : charsets) {
    for (const SegmentCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", sign " << sign << ", charset " << charset);
      // A new segmenter for each case and set, so no dictionary reaches the next case. Index and
      // query share it, in that order.
      Segmenter segmenter(sign, charset, c.dictionaries);
      EXPECT_EQ(segmenter.Show(c.text), c.index);
      EXPECT_EQ(segmenter.Show(c.text, kParseQuery), c.query.value_or(c.index));
    }
  }
}

inline void CheckCurrentSign(std::span<const SegmentCase> cases) {
  CheckCases(kLexicalSignCurrent, {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}, cases);
}

// UTF-8 is left out, so the early sign is tried with the two double-byte sets alone.
inline void CheckEarlySign(std::span<const SegmentCase> cases) {
  CheckCases(3, {kCharsetGB18030, kCharsetBIG5}, cases);
}

}  // namespace qmv::test
