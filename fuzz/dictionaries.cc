// A lexicon file of any bytes, as a segment, custom or stop-word dictionary edited through its handle, or as one of the
// system dictionaries; then loaded for a parse of the same bytes, so that its words are met.

#include <filesystem>

#include "fixtures/lexicons.h"
#include "fuzz_input.h"

using namespace qmv::test;

namespace {

// By character-set code.
constexpr const char* kSystemSuffixes[] = {"", ".GB", ".BIG5", ".UTF8"};
// Beside a segment dictionary the parse reads the ambiguities and, when asked, the word pairs; without one the single
// characters and the character pairs.
constexpr struct {
  const char* name;
  bool hasWords, pairs;
} kSystemFiles[] = {{"ZUN_Ambiguous", true, false},
                    {"ZUN_WBigram", true, true},
                    {"ZUN_CBigram", false, true},
                    {"ZUN_Single", false, false}};

void EditThroughHandle(const ZKS_DatabaseDict& lexicon, const std::string& bytes) {
  HZLEXIC handle = ZKF_OpenLexicon(lexicon.dbName, "");
  if (!handle) return;
  for (const char* word = ZKF_FindLexiconFirst(handle, "%"); word;) word = ZKF_FindLexiconNext(handle);
  const std::string prefix = bytes.substr(bytes.size() / 2, 2) + "%";
  for (const char* word = ZKF_FindLexiconFirst(handle, prefix.c_str()); word;) word = ZKF_FindLexiconNext(handle);
  (void)ZKF_AddLexiconWord(handle, "和平");
  (void)ZKF_DeleteLexiconWord(handle, prefix.c_str() + 1);
  (void)ZKF_CountLexiconWords(handle);
  ZKF_CloseLexicon(handle);
}

void Parse(ZKS_WordParseEnv settings, const std::string& text) {
  ZKS_LEXENV env = {};
  if (!ZKF_LexicalParseInit(&env, &settings)) return;
  env.cursor = text.data();
  env.remaining = static_cast<uint32_t>(text.size());
  ZKS_LEXRESULT result = {};
  (void)ZKF_LexicalParse(&env, &result, nullptr, nullptr);
  ZKF_LexicalResultFree(&result, nullptr);
  ZKF_LexicalParseFree(&env);
}

}  // namespace

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static host::MemoryHost host;
  static Lexicons lexicons(host);
  static const Lexicons::Lines kWords = {"#Attribute3", "和平 n 50", "平等 n 600", "中文 n 9", "words n 7"};
  static const uint32_t kIds[] = {lexicons.Define(kDBTypeSegment).dbId, lexicons.Define(kDBTypeCustom).dbId,
                                  lexicons.Define(kDBTypeStop).dbId};
  static const uint32_t kGoodSegments[] = {0, lexicons.Add(kDBTypeSegment, kWords, kCharsetGB18030),
                                           lexicons.Add(kDBTypeSegment, kWords, kCharsetBIG5),
                                           lexicons.Add(kDBTypeSegment, kWords)};
  FuzzInput input(data, size);
  const uint32_t which = input.Choose(std::size(kIds) + std::size(kSystemFiles));
  const uint32_t entryHint = input.Choose(3), lexiconSign = input.Choose(15);
  ZKS_WordParseEnv settings = {
      .sign = static_cast<uint16_t>(input.Choose(15)), .tunedSign = -1, .charset = input.ChooseCharset()};
  if (which < std::size(kIds)) {
    ZKS_DatabaseDict& lexicon = host.databases.at(kIds[which]).dict;
    lexicon.entryHint = entryHint;
    lexicon.wordParse.sign = static_cast<uint16_t>(lexiconSign);
    lexicon.wordParse.referenceTime += 1;  // so that the cache loads the file again
    (which == 0 ? settings.segmentId : which == 1 ? settings.customId : settings.stopId) = lexicon.dbId;
    lexicons.dir().Write("ZUN_" + std::to_string(lexicon.dbId) + ".data", input.rest);
    EditThroughHandle(lexicon, input.rest);
    Parse(settings, input.rest);
    return 0;
  }
  // System dictionaries stay as they were loaded, until the cache starts again.
  const auto& system = kSystemFiles[which - std::size(kIds)];
  const std::string path =
      lexicons.dir().Write(std::string(system.name) + kSystemSuffixes[settings.charset], input.rest);
  ZKF_CleanupLexicon();
  ZKF_StartupLexicon(kLexiconOnDemand);
  settings.segmentId = system.hasWords ? kGoodSegments[settings.charset] : 0;
  settings.pairs = system.pairs;
  Parse(settings, input.rest);
  std::filesystem::remove(path);
  return 0;
}
