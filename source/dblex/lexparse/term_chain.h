// The terms of one parse: a doubly linked chain of nodes from the environment's pool, and the counters that place them.
#pragma once

#include <qmvkernel/lexical.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "lexparse/lexical_sign.h"

namespace qmv {

// A term's `kind`. Under sign 0 a word of the segment dictionary has the number of its tag there instead.
constexpr uint8_t kTermWord = 'F';
constexpr uint8_t kTermNumber = 'G';
constexpr uint8_t kTermSymbol = 'H';
constexpr uint8_t kTermSentenceMark = 'I';
constexpr uint8_t kTermWideWord = 'J';  // or a wide symbol
constexpr uint8_t kTermWideNumber = 'K';
constexpr uint8_t kTermOther = 'L';
constexpr uint8_t kTermSegmented = 'M';  // cut from a run of ideographs

// The origin of a term that takes its place in the chain, but is dropped before the parse ends.
constexpr uint8_t kOriginDropped = 255;

struct ZKS_LexTermNode : ZKS_LEXTERM {
  uint8_t connector;  // the connector or wildcard that its token holds, or 0
  bool split;         // a piece of a token, which is neither split again nor looked up in the stop lists
  uint16_t sequence;  // its number in the parse, from 1
  ZKS_LexTermNode* prev;
  ZKS_LexTermNode* next;
};

// Nodes come and go only through LinkTermAfter and UnlinkTerm, which keep the count. The posting of terms takes the
// chain apart into runs; nothing reads it after that.
struct TermChain {
  ZKS_LexTermNode* head = nullptr;
  ZKS_LexTermNode* tail = nullptr;
  size_t count = 0;
};

struct ZKS_LexPosition {
  uint32_t paragraph = 0;
  uint32_t sentence = 0;
  uint32_t position = 0;
  uint32_t termCount = 0;
  ZKS_LEXENV* env = nullptr;

  // Beyond a limit positions are still counted, but no term is made.
  [[nodiscard]] bool WithinLimits() const {
    return position <= env->positionLimit && sentence <= env->sentenceLimit && paragraph <= env->paragraphLimit;
  }
};

[[nodiscard]] inline bool HasWordDictionary(const ZKS_LEXENV& env) { return env.segmentDict || env.customDict; }

// Cuts by bytes, even inside a character.
inline void SetTermText(ZKS_LEXTERM& term, std::string_view text) {
  const size_t length = std::min<size_t>(text.size(), kTermTextSize - 1);
  std::memcpy(term.text, text.data(), length);
  term.text[length] = '\0';
}

// Makes `memory` an unlinked node at the counters' place, its other fields 0.
inline ZKS_LexTermNode* PlaceTermNode(void* memory, const ZKS_LexPosition& at, std::string_view text, uint8_t kind) {
  auto* node = new (memory) ZKS_LexTermNode;
  SetTermText(*node, text);
  node->termClass = 0;
  node->kind = kind;
  node->origin = kOriginWords;
  node->paragraph = static_cast<uint16_t>(at.paragraph);
  node->sentence = static_cast<uint16_t>(at.sentence);
  node->position = at.position;
  node->offset = 0;
  node->connector = 0;
  node->split = false;
  node->sequence = 0;
  node->prev = node->next = nullptr;
  return node;
}

// The same in memory of the pool. Null, with the environment's `failed` set, without memory.
[[nodiscard]] inline ZKS_LexTermNode* NewTermNode(const ZKS_LexPosition& at, std::string_view text, uint8_t kind) {
  void* memory = Z_MemPoolAllot(at.env->pool, sizeof(ZKS_LexTermNode));
  if (!memory) {
    at.env->failed = 1;
    return nullptr;
  }
  return PlaceTermNode(memory, at, text, kind);
}

inline void ReleaseTermNode(const ZKS_LEXENV& env, ZKS_LexTermNode* node) {
  Z_MemPoolReuse(env.pool, node, sizeof *node);
}

// A null `before` makes the node the head.
inline void LinkTermAfter(TermChain& chain, ZKS_LexTermNode* before, ZKS_LexTermNode* node) {
  ZKS_LexTermNode*& link = before ? before->next : chain.head;
  node->prev = before;
  node->next = link;
  (link ? link->prev : chain.tail) = node;
  link = node;
  ++chain.count;
}

// Returns the node that followed it.
inline ZKS_LexTermNode* UnlinkTerm(TermChain& chain, ZKS_LexTermNode* node) {
  (node->prev ? node->prev->next : chain.head) = node->next;
  (node->next ? node->next->prev : chain.tail) = node->prev;
  --chain.count;
  return node->next;
}

// Counts the node, cuts its text to the term length, resets its origin and `split`, and links it at the tail. Once the
// parse has `maxTerms` it returns false instead: the node is gone and the counters stand at their limits.
[[nodiscard]] inline bool AppendTermNode(ZKS_LexPosition& at, ZKS_LexTermNode* node, TermChain& chain) {
  const ZKS_LEXENV& env = *at.env;
  if (at.termCount++ >= env.maxTerms) {
    at.paragraph = env.paragraphLimit;
    at.sentence = env.sentenceLimit;
    at.position = env.positionLimit;
    ReleaseTermNode(env, node);
    return false;
  }
  node->text[env.maxTermLength - 1] = '\0';
  node->origin = kOriginWords;
  node->split = env.splitCountdown != 0;
  node->sequence = static_cast<uint16_t>(at.termCount);
  LinkTermAfter(chain, chain.tail, node);
  return true;
}

}  // namespace qmv
