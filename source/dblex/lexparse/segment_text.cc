// Cutting a text into words in one call, with the configured dictionaries.

#include "kit/failure.h"
#include "lexparse/environment.h"
#include "lexparse/parse.h"

namespace qmv {
namespace {

// Whatever rules are the newest: these words are never stored.
constexpr uint16_t kSignNewest = UINT16_MAX;
// This is also the largest number that a node's 16-bit `sequence` holds, so AppendTermNode loses
// nothing when it casts the term count.
constexpr uint32_t kMaxSegmentedWords = UINT16_MAX;

[[nodiscard]] bool TakeConfiguredDictionaries(ZKS_LEXENV& env, bool withStopWords) {
  ZKS_DatabaseDict segment = {}, stop = {};
  if (!ZKF_GetConfigInfo(kDBTypeSegment, env.charset, &segment, nullptr)) return false;
  if (withStopWords && !ZKF_GetConfigInfo(kDBTypeStop, env.charset, &stop, nullptr)) return false;
  if (!(env.segmentDict = GetSegmentDictionary(segment.dbId, kAlwaysRecheck))) return false;
  // Without a wish for stop words `stop` keeps its zero `dbId`, and going on without a stop
  // dictionary is no failure.
  if (stop.dbId && !(env.stopDict = GetStopDictionary(stop.dbId, kAlwaysRecheck))) return false;
  if (!(env.ambiguityDict = GetAmbiguityDictionary(env.charset))) return false;
  DropEncryptedDictionary(env);
  return true;
}

// Must run after the dictionaries are taken, since the layout of the segment dictionary decides
// the sign.
void SetSegmentRules(ZKS_LEXENV& env, bool indexParse) {
  env.sign = env.segmentDict && env.segmentDict->HasOldLayout() ? 0 : kSignNewest;
  env.maxTermLength = kTermTextSize;
  env.phraseMode = indexParse ? kParseIndex : kParseQuery;
  env.connectorMode = -1;
  env.positionMode = kPositionWord;
  env.keepCase = env.keepNumbers = 1;
  // Comes before the two limits below, so that they stand whatever defaults it sets.
  SetDefaultLimits(env);
  env.maxTextBytes = UINT32_MAX;
  env.maxTerms = kMaxSegmentedWords;
}

// One block: a pointer for each word, and then the texts.
[[nodiscard]] int32_t PackWords(const TermChain& terms, char**& words) {
  // The first pass only measures: the words "ab" and "c" need two pointers and 3 + 2 bytes of
  // text.
  size_t count = 0, textBytes = 0;
  for (const ZKS_LexTermNode* node = terms.head; node; node = node->next, ++count) {
    textBytes += std::strlen(node->text) + 1;
  }
  if (count == 0) return 0;
  char** word = words = static_cast<char**>(Z_MemAlloc(count * sizeof(char*) + textBytes, 0));
  if (!words) return -1;
  // The pointers come first because they need the aligned start of the block; the texts can begin
  // at any address.
  char* text = reinterpret_cast<char*>(words + count);
  for (const ZKS_LexTermNode* node = terms.head; node; node = node->next) {
    *word++ = std::strcpy(text, node->text);
    text += std::strlen(text) + 1;
  }
  return static_cast<int32_t>(count);
}

// Returns the number of words, 0 with `words` still null when there are none, or -1 on failure.
[[nodiscard]] int32_t SegmentText(const char* text, bool withStopWords, bool indexParse, char**& words) {
  OwnedLexEnv env;
  env.charset = Z_LocaleCharset();
  if (!TakeConfiguredDictionaries(env, withStopWords)) return -1;
  SetSegmentRules(env, indexParse);
  StartText(env, TextOrEmpty(text));
  TermChain terms;
  if (ParseTerms(env, terms)) return PackWords(terms, words);
  ReportParseFailure(text);
  return -1;
}

}  // namespace
}  // namespace qmv

ZKF_NODISCARD int32_t ZKF_LexicalSegment(const char* text, int noStopWords, int indexParse, char*** words) {
  if (!words) return 0;
  *words = nullptr;
  // The flag is turned round here: a nonzero `noStopWords` means that no stop dictionary is
  // loaded.
  return qmv::Guarded(-1, [&] { return qmv::SegmentText(text, !noStopWords, indexParse, *words); });
}
