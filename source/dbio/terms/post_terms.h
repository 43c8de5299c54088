// From the terms of one text, in the order of the parse, to one posting for each distinct term.
#pragma once

#include "lexparse/term_chain.h"
#include "terms/column_terms.h"

namespace qmv {

// What a frame code keeps of an occurrence: these, in this order, with the word's number before the attribute.
struct PositionShape {
  bool paragraph = false;
  bool sentence = false;
  bool attribute = false;  // It is taken from the term's `offset`.
};

constexpr PositionShape ShapeOfCode(uint8_t frameCode) {
  const auto is = [&](uint8_t plainCode) { return frameCode == plainCode || frameCode == plainCode + 1; };
  return {.paragraph = is(kFrameParagraphWord) || is(kFrameParagraphSentenceWord),
          .sentence = is(kFrameSentenceWord) || is(kFrameParagraphSentenceWord),
          .attribute = PositionWordsOfCode(frameCode) != 0 && frameCode % 2 == 0};
}

// Hands the distinct terms to `source.post` in the order in which each first occurs, each with its positions ascending.
// Under an n-gram mode a term's occurrences are parted among up to three keys, and each gets the weight of them all.
// The chain's links are used up.
[[nodiscard]] bool PostTerms(const ZKS_TermSource& source, TermChain terms, PositionShape shape, uint8_t ngramMode);

}  // namespace qmv
