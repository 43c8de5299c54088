// The entity dictionary holds each name as its terms joined, without spaces.

#include "lexparse/segment/entities.h"

#include <string>

#include "lexman/dictionary_cache.h"
#include "lexparse/segment/word_search.h"

namespace qmv {
namespace {

constexpr size_t kMaxEntityBytes = 404;
constexpr uint32_t kEntityUnit = 1 << 16;

uint16_t SequenceOf(const ZKS_LEXTERM& term) { return static_cast<uint16_t>(term.offset); }

// How many of the first terms spell the longest entity. A term that the parse dropped leaves a gap, which ends it.
size_t CountEntityTerms(const ZKS_LexDictionary& dictionary, std::span<const ZKS_LEXTERM> terms) {
  auto entities = EntriesAt(&dictionary, &ZKS_LexDictionary::wordTexts, terms.front().text);
  if (entities.empty()) return 0;
  std::string name = terms.front().text;
  size_t longest = 0;
  for (size_t i = 1; i < terms.size() && SequenceOf(terms[i]) == SequenceOf(terms[i - 1]) + 1; ++i) {
    name += terms[i].text;
    if (name.size() > kMaxEntityBytes || !NarrowToPrefix(entities, name)) break;
    if (FirstIsWhole(entities, name.size())) longest = i + 1;
  }
  return longest;
}

}  // namespace

[[nodiscard]] bool MarkEntityTerms(const ZKS_LEXENV& env, ZKS_LEXRESULT& result) {
  bool none = false;
  const Borrowed<ZKS_LexDictionary> dictionary(GetEntityDictionary(env.charset, none));
  if (!dictionary) return none;
  uint32_t entity = 0;
  for (std::span terms(result.terms, std::max(result.count, 0)); terms.size() > 1;) {
    const size_t count = CountEntityTerms(*dictionary, terms);
    if (count > 0) entity += kEntityUnit;
    for (ZKS_LEXTERM& term : terms.first(count)) term.offset |= entity;
    terms = terms.subspan(std::max<size_t>(count, 1));
  }
  return true;
}

}  // namespace qmv
