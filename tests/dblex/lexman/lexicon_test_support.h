// What the tests of lexicons share.
#pragma once

#include <gmock/gmock.h>
#include <zunkit/fault.h>

#include "fixtures/lexicons.h"
#include "fixtures/texts.h"
#include "foundation/errors.h"
#include "kit/bytes.h"
#include "kit/owned.h"
#include "lexman/dictionary_cache.h"

namespace qmv::test {

using Lines = Lexicons::Lines;
using Handle = std::unique_ptr<ZKS_LexiconHandle, Closer<ZKF_CloseLexicon>>;

// The title starts at byte 0, the character set's name at 112, and the version is a four-byte
// float at 133, which ends the header at 137.
constexpr size_t kHeaderSize = 137;

// A lexicon file by hand; the body is taken as it is.
inline std::string LexiconBytes(std::string_view title, std::string_view charset, float version,
                                std::string_view body) {
  std::string bytes(kHeaderSize, '\0');
  // Copying writes no terminating zero; the zeros already there end the text.
  title.copy(&bytes[0], title.size());
  charset.copy(&bytes[112], charset.size());
  StoreLE<float>(&bytes[133], version);
  return bytes.append(body);
}

inline Lines Matches(const Handle& lexicon, const std::string& pattern) {
  Lines words;
  // Each word is copied before the search moves on. The words stay in the lexicon's own character
  // set, unlike those from Texts below.
  for (const char* word = ZKF_FindLexiconFirst(lexicon.get(), pattern.c_str()); word;
       word = ZKF_FindLexiconNext(lexicon.get())) {
    words.emplace_back(word);
  }
  return words;
}

inline Lines Texts(const ZKS_LexDictionary& dictionary) {
  Lines texts;
  for (uint32_t i = 0; i < dictionary.count; ++i) texts.push_back(FromCharset(dictionary.Text(i), dictionary.charset));
  return texts;
}

inline Lines Texts(const ZKS_LexWordList& list) { return {list.words.begin(), list.words.end()}; }

// The last error's code and prompt, which it then clears.
inline std::string TakeError() {
  // An error without a prompt leaves a blank at the end, as in "18904 ".
  const std::string error = std::to_string(Z_GetLastError()) + ' ' + LastErrorPrompt();
  Z_ClearError();
  return error;
}

class LexiconTest : public testing::Test {
 protected:
  // This is the host's own record, so a test can change it before the lexicon is opened or loaded.
  ZKS_DatabaseDict& Definition(uint32_t id) { return host.databases.at(id).dict; }
  // The handle is empty if the lexicon is refused.
  Handle Open(uint32_t id) { return Handle(ZKF_OpenLexicon(Definition(id).dbName, "")); }
  std::string Body(uint32_t id) { return ReadFile(lexicons.PathOf(id)).substr(kHeaderSize); }

  uint32_t AddByHand(uint32_t dbType, std::string_view bytes) {
    const uint32_t id = lexicons.Define(dbType).dbId;
    WriteFile(lexicons.PathOf(id), bytes);
    return id;
  }

  // The host comes first because the lexicons are built on it and must be destroyed before it.
  host::MemoryHost host;
  Lexicons lexicons{host};
};

}  // namespace qmv::test
