// The texts that weighed words give as terms, alone and in pairs.
#pragma once

#include "lexparse/segment/ideograph_run.h"

namespace qmv {

inline RunSpan TextSpan(const RunWord& word) { return {word.begin, word.begin + word.textLength}; }

// Whether two weighed neighbours also make a term together.
[[nodiscard]] inline bool AreTied(const RunWord& left, const RunWord& right) {
  return !left.stop && !right.stop && (left.paired || right.paired);
}

inline RunSpan PairSpan(RunSpan leftText, const RunWord& right) {
  return {leftText.begin, leftText.end + right.textLength};
}

// The early signs cut a long pair to the term length; the later ones do without it.
[[nodiscard]] inline bool PairFits(const IdeographRun& run, RunSpan pair) {
  return run.early || pair.length() <= kMaxWordBytes;
}

inline void AddWordRecord(const IdeographRun& run, const RunWord& word) {
  run.work.records.push_back({TextSpan(word), false});
}

inline void AddPairRecord(const IdeographRun& run, RunSpan leftText, const RunWord& right) {
  if (const RunSpan pair = PairSpan(leftText, right); PairFits(run, pair)) run.work.records.push_back({pair, true});
}

inline void AddPairIfTied(const IdeographRun& run, const RunWord& left, const RunWord& right) {
  if (AreTied(left, right)) AddPairRecord(run, TextSpan(left), right);
}

}  // namespace qmv
