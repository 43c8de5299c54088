// One parse: making the environment ready, and handing the terms out as nodes, pointers or records.

#include "lexparse/parse.h"

#include "foundation/errors.h"
#include "kit/owned.h"
#include "lexman/dictionary_cache.h"
#include "lexman/phrase_plugin.h"
#include "lexparse/parse_driver.h"
#include "lexparse/segment/entities.h"

namespace qmv {
namespace {

// Most texts then fit the one block that a pool keeps between parses.
constexpr size_t kFirstPoolBlock = size_t{64} * 1024;

// Null for a dictionary without entries, which is given back: the segmenters then need not ask it.
[[nodiscard]] const ZKS_LexDictionary* UnlessEmpty(const ZKS_LexDictionary* dictionary) {
  // The caller must put the returned pointer in place of its own, which may have just been given
  // back.
  if (!dictionary || dictionary->count > 0) return dictionary;
  ReleaseDictionary(dictionary);
  return nullptr;
}

[[nodiscard]] const ZKS_LexWordList* UnlessEmpty(const ZKS_LexWordList* list) {
  if (!list || !list->words.empty()) return list;
  ReleaseDictionary(list);
  return nullptr;
}

// While one lives the environment has the phrase mode that is in force, in place of the one that was asked for.
class SettledPhraseMode {
 public:
  explicit SettledPhraseMode(ZKS_LEXENV& env) : env_(env), asked_(env.phraseMode) {
    // A negative mode stands only with both a word dictionary and n-grams; otherwise it becomes a
    // plain query.
    if (asked_ < 0 && !(HasWordDictionary(env) && env.ngramMode != kNgramsNone)) env.phraseMode = kParseQuery;
    // This comes second because it overrides the line above: without word positions even a query
    // is parsed as for the index.
    if (env.positionMode != kPositionWord) env.phraseMode = kParseIndex;
  }
  // The request is put back because the next parse may have another n-gram mode, and so settle it
  // differently.
  ~SettledPhraseMode() { env_.phraseMode = asked_; }
  SettledPhraseMode(const SettledPhraseMode&) = delete;
  SettledPhraseMode& operator=(const SettledPhraseMode&) = delete;

 private:
  ZKS_LEXENV& env_;
  const int32_t asked_;
};

[[nodiscard]] bool ParseAfresh(ZKS_LEXENV& env, TermChain& terms) {
  terms = {};
  env.ambiguityDict = UnlessEmpty(env.ambiguityDict);
  env.pairDict = UnlessEmpty(env.pairDict);
  env.singleDict = UnlessEmpty(env.singleDict);
  if (env.pool) {
    // The pool is reused, so the nodes of the previous parse die here.
    Z_MemPoolReset(env.pool);
  } else {
    env.pool = Z_MemPoolBuild(kFirstPoolBlock);
  }
  // A mark left by an earlier failure would stop the token loop before its first token.
  env.failed = env.ngramUsed = 0;
  if (env.pool && Guarded(false, [&] { return ParseTermChain(env, terms); })) return true;
  env.failed = 1;
  terms = {};
  return false;
}

// Without a pool the array comes from the heap and the caller must free it.
template <typename T>
[[nodiscard]] T* AllotArray(size_t count, HZMPOOL pool) {
  // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of pointers is allotted as any other, by the size of its item.
  return static_cast<T*>(pool ? Z_MemPoolAllot(pool, count * sizeof(T)) : Z_MemAlloc(count * sizeof(T), 0));
}

void CopyTerms(const TermChain& terms, bool isQuery, ZKS_LEXTERM* record) {
  for (const ZKS_LexTermNode* node = terms.head; node; node = node->next, ++record) {
    *record = *node;
    SetFieldText(record->text, node->text);
    record->kind = 0;
    // A query's record carries the term's sequence number here, so its byte offset remains only in
    // the node. That is why RestoreEscapes walks the nodes beside the records.
    if (isQuery) record->offset = node->sequence;
  }
}

// Entities are marked first, so the plug-in sees the marked records. Either step may change
// `result` itself, which the caller must allow for when cleaning up.
[[nodiscard]] bool ReviseQuery(ZKS_LEXENV& env, ZKS_LEXRESULT& result) {
  if (env.entityMarking && !MarkEntityTerms(env, result)) return false;
  return !(env.pluginSwitch1 || env.pluginSwitch2) || CallPhrasePlugin(&env, &result);
}

// Only the array is allotted; the nodes it points to stay in the environment's pool and last until
// its next parse or its freeing. With null `pointers` the terms are just counted, and an empty
// text gives 0, not the -1 of a failure.
[[nodiscard]] int ParseIntoPointers(ZKS_LEXENV& env, ZKS_LEXTERM*** pointers, HZMPOOL pool) {
  TermChain terms;
  if (!ParseTerms(env, terms)) return -1;
  const size_t count = terms.count;
  if (pointers && count > 0) {
    ZKS_LEXTERM** pointer = *pointers = AllotArray<ZKS_LEXTERM*>(count, pool);
    if (!pointer) return -1;
    for (ZKS_LexTermNode* node = terms.head; node; node = node->next) *pointer++ = node;
  }
  return static_cast<int>(count);
}

}  // namespace

[[nodiscard]] bool ParseTerms(ZKS_LEXENV& env, TermChain& terms) {
  const SettledPhraseMode settled(env);
  return ParseAfresh(env, terms);
}

[[nodiscard]] bool ParseIntoRecords(ZKS_LEXENV& env, TermChain& terms, ZKS_LEXRESULT& result, HZMPOOL pool) {
  // This must live to the end of the function: the choice of query or index below, and the
  // revision, go by the settled mode.
  const SettledPhraseMode settled(env);
  result = {};
  if (!ParseAfresh(env, terms)) return false;
  const size_t count = terms.count;
  if (count == 0) return true;
  ZKS_LEXTERM* const records = AllotArray<ZKS_LEXTERM>(count, pool);
  if (!records) return false;
  const bool isQuery = env.phraseMode != kParseIndex;
  CopyTerms(terms, isQuery, records);
  result = {static_cast<int32_t>(count), records};
  if (!isQuery || Guarded(false, [&] { return ReviseQuery(env, result); })) return true;
  // The revision may have put another array in place of `records`. Such an array is freed as heap
  // memory even when there is a pool, while `records` itself is freed only if no pool supplied it.
  if (!pool || result.terms != records) Z_MemFree(result.terms);
  result = {};
  return false;
}

void ReportParseFailure(const char* text) {
  // Without a pending system error nothing is reported.
  if (Z_GetSystemError()) Z_CaptureError(kErrLexicalParse, text);
}

}  // namespace qmv

using namespace qmv;

// A `result` takes precedence: the terms are then copied as records and `termNodes` stays null.
ZKF_NODISCARD int ZKF_LexicalParse(ZKS_LEXENV* env, ZKS_LEXRESULT* result, ZKS_LEXTERM*** termNodes, HZMPOOL pool) {
  if (termNodes) *termNodes = nullptr;
  if (result) *result = {};
  if (!env) return RefuseCall(LexicalCall::kParse, -1);
  if (!result) return ParseIntoPointers(*env, termNodes, pool);
  TermChain terms;
  return ParseIntoRecords(*env, terms, *result, pool) ? result->count : -1;
}

// Only for arrays made without a pool, since both are freed as heap memory. The nodes behind the
// pointers are left to the environment.
void ZKF_LexicalResultFree(ZKS_LEXRESULT* result, ZKS_LEXTERM*** termNodes) {
  if (result) {
    Z_MemFree(result->terms);
    result->terms = nullptr;
  }
  if (termNodes) Z_MemFree(std::exchange(*termNodes, nullptr));
}
