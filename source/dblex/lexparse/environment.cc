// Building and freeing a lexical environment: which sign it takes, and which dictionaries it borrows.

#include "lexparse/environment.h"

#include <atomic>

#include "foundation/errors.h"
#include "kit/owned.h"
#include "lexparse/parse.h"
#include "lexparse/stem/stemmer.h"
#include "lexparse/term_chain.h"

namespace qmv {
namespace {

// Several threads may build environments from one record of settings at once: the host's definition of a database,
// say. What a build writes into it is the same for each, so it is written only where it differs, and through atomics:
// once settled, the record is only read.
template <typename Field>
void Settle(Field& field, Field value) {
  // An atomic_ref may ask for stricter alignment than its type has, and using it on a less aligned
  // field is undefined, so such a build stops here.
  static_assert(alignof(ZKS_WordParseEnv) % std::atomic_ref<Field>::required_alignment == 0);
  const std::atomic_ref<Field> shared(field);
  if (shared.load(std::memory_order_relaxed) != value) shared.store(value, std::memory_order_relaxed);
}

template <typename Field>
Field Current(const Field& field) {
  return std::atomic_ref<Field>(const_cast<Field&>(field)).load(std::memory_order_relaxed);
}

// Without a segment dictionary the requested sign stands. One older than the extras forces 0; a
// later one only sets a floor: with frequencies a request of 4 becomes 5 while 7 stays 7, and
// without them 0 becomes 1.
uint16_t SignFor(const ZKS_LexDictionary* dictionary, uint16_t requested) {
  if (!dictionary) return requested;
  if (dictionary->version < kLexiconVersionExtras) return 0;
  return std::max(requested, dictionary->version < kLexiconVersionFrequencies ? kSignMaxMatch : kSignLattice);
}

// Each dictionary goes into the environment as soon as it is borrowed, so after a failure halfway
// ZKF_LexicalParseFree gives back those already taken. A custom-only id ends the search at once:
// no segment dictionary or stop list is taken with it.
[[nodiscard]] bool TakeHostDictionaries(ZKS_LEXENV& env, const ZKS_WordParseEnv& settings) {
  const uint64_t time = settings.referenceTime ? settings.referenceTime : kAlwaysRecheck;
  if (settings.customOnlyId) {
    env.customOnly = 1;
    return (env.customDict = GetCustomDictionary(settings.customOnlyId, time));
  }
  if (settings.segmentId && !(env.segmentDict = GetSegmentDictionary(settings.segmentId, time))) return false;
  if (settings.customId && !(env.customDict = GetCustomDictionary(settings.customId, time))) return false;
  if (settings.noStopWords) return true;
  if (settings.stopId && !(env.stopDict = GetStopDictionary(settings.stopId, time))) return false;
  return !settings.stopId2 || (env.stopDict2 = GetStopDictionary(settings.stopId2, time));
}

[[nodiscard]] bool TakeSystemDictionaries(ZKS_LEXENV& env, ZKS_WordParseEnv& settings) {
  if (env.sign < kSignMaxMatch || env.customOnly) {
    // This clears the caller's own record, so later builds from it ask for no pair dictionary
    // either.
    Settle(settings.pairs, 0u);
    return true;
  }
  const bool hasWords = HasWordDictionary(env);
  if (Current(settings.pairs) && !(env.pairDict = GetPairDictionary(env.charset, hasWords))) return false;
  if (hasWords) return (env.ambiguityDict = GetAmbiguityDictionary(env.charset));
  return (env.singleDict = GetSingleDictionary(env.charset));
}

void CopySwitches(ZKS_LEXENV& env, const ZKS_WordParseEnv& settings) {
  env.charset = settings.charset;
  env.dotSplit = settings.dotSplit;
  env.commaKeepsSentence = settings.commaKeepsSentence;
  env.connectorMode = settings.connectorMode;
  env.stemming = settings.stemming;
  env.keepCase = settings.keepCase;
  env.keepNumbers = !settings.skipNumbers;
}

// One text may take a sixteenth of the machine's memory.
void SetMemoryLimits(ZKS_LEXENV& env) {
  constexpr uint64_t kTextBytesPerMegabyte = 65536;
  constexpr uint32_t kTextBytesPerTerm = 16;
  // The total is in megabytes: 16384 of them give 2^30 bytes of text and 2^26 terms. From 65536
  // megabytes the product reaches 2^32, which cut to 32 bits would be 0, so the minimum is taken
  // in 64 bits.
  env.maxTextBytes =
      static_cast<uint32_t>(std::min<uint64_t>(Z_GetMemoryTotalSize() * kTextBytesPerMegabyte, UINT32_MAX));
  env.maxTerms = env.maxTextBytes / kTextBytesPerTerm;
}

[[nodiscard]] bool FillEnvironment(ZKS_LEXENV& env, ZKS_WordParseEnv& settings) {
  CopySwitches(env, settings);
  SetDefaultLimits(env);
  SetMemoryLimits(env);
  // The order matters from here on. The sign is derived while an encrypted segment dictionary is
  // still held, so its version counts; only then is it dropped, and the system dictionaries are
  // chosen last, by what word dictionaries remain and by the final sign.
  if (!TakeHostDictionaries(env, settings)) return false;
  env.sign = SignFor(env.segmentDict, settings.sign);
  Settle(settings.tunedSign, static_cast<int16_t>(env.sign));
  env.maxTermLength = MaxTermLength(env.sign);
  DropEncryptedDictionary(env);
  return TakeSystemDictionaries(env, settings);
}

}  // namespace

// A dictionary passed in wins over the one the settings name, which is borrowed only until the
// return. On failure tunedSign keeps its value.
[[nodiscard]] bool TuneSign(const ZKS_LexDictionary* dictionary, ZKS_WordParseEnv& settings) {
  Borrowed<ZKS_LexDictionary> named;
  if (!dictionary && settings.segmentId) {
    named.reset(GetSegmentDictionary(settings.segmentId, kNeverRecheck));
    if (!named) return false;
    dictionary = named.get();
  }
  Settle(settings.tunedSign, static_cast<int16_t>(SignFor(dictionary, settings.sign)));
  return true;
}

// Judges the stored tunedSign, so TuneSign or a build must have set it before.
[[nodiscard]] bool CheckTunedSign(const ZKS_WordParseEnv& settings, const std::string& subject) {
  const int16_t tuned = Current(settings.tunedSign);
  if (settings.charset != kCharsetUTF8 || tuned >= kSignLattice) return true;
  const std::string sign = "SIGN=" + std::to_string(tuned);
  return Fail(kErrSignBelowCharset, subject.empty() ? sign : subject + ", " + sign);
}

void DropEncryptedDictionary(ZKS_LEXENV& env) {
  if (!env.segmentDict || !env.segmentDict->encrypted) return;
  // The flag outlives the dictionaries: without a word dictionary, ColumnText leaves a set flag
  // alone instead of taking the column's.
  env.lexicalFlag = 1;
  ReleaseDictionary(env.segmentDict);
  ReleaseDictionary(env.customDict);
  // Cleared so that ZKF_LexicalParseFree does not give them back a second time.
  env.segmentDict = nullptr;
  env.customDict = nullptr;
}

}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int ZKF_TuneLexicalSign(const ZKS_LexDictionary* dictionary, ZKS_WordParseEnv* settings) {
  if (!settings) return 1;
  return Guarded(false, [&] { return TuneSign(dictionary, *settings) && CheckTunedSign(*settings); });
}

ZKF_NODISCARD int ZKF_LexicalParseInit(ZKS_LEXENV* env, ZKS_WordParseEnv* settings) {
  // Whatever the environment held is overwritten, not released, so one in use must be freed first.
  // After a failure the free below then meets only what this build took.
  if (env) *env = {};
  if (!env || !settings) return RefuseCall(LexicalCall::kParseInit, 0);
  if (Guarded(false, [&] { return FillEnvironment(*env, *settings); })) return 1;
  ZKF_LexicalParseFree(env);
  return 0;
}

// Closing the pool ends the life of the term nodes, and of pointers to them.
void ZKF_LexicalParseFree(ZKS_LEXENV* env) {
  if (!env) return;
  CloseStemmer(*env);
  Z_MemPoolClose(env->pool);
  ReleaseDictionary(env->segmentDict);
  ReleaseDictionary(env->ambiguityDict);
  for (const ZKS_LexWordList* list : {env->customDict, env->stopDict, env->stopDict2, env->pairDict, env->singleDict,
                                      env->ngramPairDict, env->ngramSingleDict}) {
    ReleaseDictionary(list);
  }
  *env = {};
}
