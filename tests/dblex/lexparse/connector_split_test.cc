/*
 * Checks how a word is cut at its connectors under different signs and switches. Each row of the
 * table becomes a fresh environment, the word is split in place in a buffer, and the parts are
 * compared as one line with spaces between them. An empty line stands for a word left whole.
 */
#include "lexparse/scan/connector_split.h"

#include <gtest/gtest.h>
#include <zunkit/charset.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qmv::test {
namespace {

struct Settings {
  uint16_t sign;
  int32_t connectorMode = 0;
  bool dotSplit = false;
  bool isQuery = false;
};

// The parts with spaces between them; empty when the word stays whole.
std::string Split(Settings settings, std::string_view word, char connector) {
  ZKS_LEXENV env = {};
  env.sign = settings.sign;
  env.charset = kCharsetUTF8;
  env.connectorMode = settings.connectorMode;
  env.dotSplit = settings.dotSplit;
  env.phraseMode = settings.isQuery;
  // The split grows the word in place: "----" becomes four parts with a zero byte between them, 7
  // bytes in a buffer of 9.
  std::vector<char> buffer(2 * word.size() + 1);
  word.copy(buffer.data(), word.size());
  // The returned length is needed here, as a plain C string would end at the first part's zero
  // byte.
  std::string parts(buffer.data(), SplitAtConnectors(buffer.data(), env, connector));
  if (parts.empty()) {
    // A word left whole must also be left unchanged. The zero-filled buffer ends it for this
    // comparison.
    EXPECT_EQ(buffer.data(), word);
  }
  std::ranges::replace(parts, '\0', ' ');
  return parts;
}

TEST(ConnectorSplit, FollowsTheSignAndTheSwitches) {
  const struct {
    Settings settings;
    std::string_view word;
    char connector;
    std::string_view parts;
  } cases[] = {
      {{7}, "e-mail", '-', "e - mail"},
      {{7}, "%a--b/", '/', "% a - - b /"},
      {{7}, "----", '-', "- - - -"},
      {{7}, "-", '-', ""},
      {{7}, "c++", '+', ""},
      {{7}, "3.14", '.', ""},
      {{7}, "3.5%", '%', "3.5 %"},
      {{7}, "３.１４", '.', ""},
      {{7}, "a1.2b", '.', "a1 . 2b"},
      {{10}, "1.2.3", '.', "1 . 2.3"},
      {{11}, "1.2.3", '.', "1 . 2 . 3"},
      {{11}, "a.b-2.3", '-', "a . b - 2.3"},
      {{5}, "3.14", '.', ""},
      {{5}, "a-3.14", '-', "a - 3 . 14"},
      {{5}, "a-中-é", '-', "a-中 - é"},
      {{7, 1}, "e-mail", '-', ""},
      {{7, 1}, "a.b", '.', "a . b"},
      {{8, 1}, "a.b", '.', ""},
      {{8, 1}, "12:30", ':', "12 : 30"},
      {{7, -1}, "a.b-c", '-', "a.b - c"},
      {{2, 1}, "a-b", '-', "a - b"},
      {{2}, "a#b", '#', ""},
      {{1}, "a%", '%', ""},
      {{.sign = 1, .isQuery = true}, "a%", '%', "a %"},
      {{.sign = 6, .isQuery = true}, "a%-b?", '-', "a% - b?"},
      {{.sign = 14, .connectorMode = -1, .dotSplit = true}, "3.14", '.', "3 . 14"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Split(c.settings, c.word, c.connector), c.parts) << c.word << " at sign " << c.settings.sign;
  }
}

}  // namespace
}  // namespace qmv::test
