// The lexical parse under every sign, with and without a dictionary. Every term it gives is a text that ends in its
// room, and begins inside the text it came from.

#include <cstdlib>
#include <cstring>
#include <span>

#include "fixtures/engine.h"
#include "fixtures/lexicons.h"
#include "fuzz_input.h"

using namespace qmv::test;

namespace {

void CheckTerms(const ZKS_LEXRESULT& result, size_t textSize) {
  if (result.count < 0 || (result.count > 0 && !result.terms)) std::abort();
  for (const ZKS_LEXTERM& term : std::span(result.terms, static_cast<size_t>(result.count))) {
    if (strnlen(term.text, sizeof term.text) == sizeof term.text || term.offset >= textSize) std::abort();
  }
}

}  // namespace

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static host::MemoryHost host;
  static Lexicons lexicons(host);
  static const Lexicons::Lines kWords = {"#Attribute3", "和平 n 50", "平等 n 600",
                                         "中文 n 9",    "文本 n 7",  "中文文本 n 1"};
  static const uint32_t kDictionaries[] = {0, lexicons.Add(kDBTypeSegment, kWords, kCharsetGB18030),
                                           lexicons.Add(kDBTypeSegment, kWords, kCharsetBIG5),
                                           lexicons.Add(kDBTypeSegment, kWords)};
  FuzzInput input(data, size);
  ZKS_WordParseEnv settings = {
      .sign = static_cast<uint16_t>(input.Choose(15)), .tunedSign = -1, .charset = input.ChooseCharset()};
  settings.segmentId = kDictionaries[input.Choose(2) * settings.charset];
  const uint32_t switches = input.Choose(16);
  settings.stemming = switches & 1;
  settings.dotSplit = switches & 2;
  settings.connectorMode = static_cast<int32_t>(switches / 4) - 1;
  ZKS_LEXENV lexical = {};
  if (!ZKF_LexicalParseInit(&lexical, &settings)) return 0;
  lexical.ngramMode = static_cast<uint8_t>(input.Choose(5));

  // Without a NUL behind it, so that reading past its end shows.
  const std::vector<char> text(input.rest.begin(), input.rest.end());
  lexical.cursor = text.data();
  lexical.remaining = static_cast<uint32_t>(text.size());
  lexical.wantOffsets = 1;
  ZKS_LEXRESULT result = {};
  if (ZKF_LexicalParse(&lexical, &result, nullptr, nullptr) >= 0) CheckTerms(result, text.size());
  ZKF_LexicalResultFree(&result, nullptr);
  lexical.phraseMode = kParseQuery;
  (void)ZKF_LexicalPhrase(&lexical, input.rest.c_str(), nullptr, &result);
  ZKF_LexicalResultFree(&result, nullptr);
  ZKF_LexicalParseFree(&lexical);
  return 0;
}
