// Single characters, pairs and triples.

#include "lexparse/segment/ngrams.h"

#include <zunkit/char_class.h>
#include <zunkit/numeral.h>

#include "kit/ascii.h"

namespace qmv {
namespace {

// --- The text around the run ---

std::string_view SkipSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  return text;
}

// The early signs take full-width letters too, but see only two bytes of a character.
[[nodiscard]] bool BeginsAlphanumeric(const IdeographRun& run, std::string_view text) {
  if (text.empty()) return false;
  if (!IsLeadByte(text.front(), run.env.charset)) return IsAsciiAlnum(text.front());
  char character[kCharBufferSize] = {};
  text.copy(character, run.early ? IdeographRun::kEarlyCharBytes : sizeof character - 1);
  return run.early ? IsAsciiAlnum(Z_ChineseToAscii(character, run.env.charset))
                   : Z_IsDigital(character, run.env.charset, nullptr);
}

// The text from the previous token on. Without one, and for the early signs, `otherwise` stands in.
std::string_view TextBefore(const IdeographRun& run, std::string_view otherwise) {
  const ZKS_LEXENV& env = run.env;
  return run.early || !env.prevToken ? otherwise : SkipSpace({env.prevToken, env.cursor + env.remaining});
}

// These two measure from the cursor, which may be before the run, and allow only for line feeds. So they can land
// inside the run, and indexes hold the terms that follow from that.
std::string_view TextAfterForIndex(const IdeographRun& run) {
  const std::string_view source(run.env.cursor, run.env.remaining);
  const size_t extent = run.size() + std::ranges::count(source.substr(0, run.size()), '\n');
  return source.substr(std::min(extent, source.size()));
}

std::string_view TextAfterForQuery(const IdeographRun& run) {
  std::string_view source(run.env.cursor, run.env.remaining);
  for (uint32_t left = run.size(); left > 0 && !source.empty(); source.remove_prefix(1)) left -= source.front() != '\n';
  return SkipSpace(source);
}

// In a query a wildcard counts as well.
[[nodiscard]] bool IsBesideAlphanumeric(const IdeographRun& run) {
  const auto counts = [&](std::string_view text) {
    return text.starts_with('%') || text.starts_with('?') || BeginsAlphanumeric(run, text);
  };
  return counts(TextBefore(run, run.text)) || counts(TextAfterForQuery(run));
}

// --- Grams ---

RunSpan GramSpan(const IdeographRun& run, uint32_t first, uint32_t chars) {
  return {run.work.grams[first].begin, run.work.grams[first + chars].begin};
}

// Returns the number of characters. One more entry holds the end of the last. The early signs leave an odd byte out.
uint32_t MarkCharacterGrams(const IdeographRun& run) {
  std::vector<RunGram>& grams = run.work.grams;
  const uint32_t size = run.early ? run.size() - run.size() % IdeographRun::kEarlyCharBytes : run.size();
  grams.clear();
  for (uint32_t offset = 0; offset < size; offset = run.CharEnd(offset)) grams.push_back({offset});
  const auto count = static_cast<uint32_t>(grams.size());
  grams.push_back({size});
  if (!run.env.stopDict && !run.pairs) return count;
  for (uint32_t k = 0; k + 1 < count; ++k) {
    const std::string_view pair = run.Text(GramSpan(run, k, 2));
    grams[k].stopPair = run.IsRunStopWord(pair);
    grams[k].listedPair = FindSortedWord(run.pairs, pair);
  }
  return count;
}

[[nodiscard]] bool IsListedSingle(const IdeographRun& run, uint32_t k) {
  return run.env.lexicalFlag || FindSortedWord(run.singles, run.Text(GramSpan(run, k, 1)));
}

// Whether an index holds the three characters from `k` on, which must exist.
[[nodiscard]] bool IsTriple(const IdeographRun& run, uint32_t k) {
  const RunGram &first = run.work.grams[k], &second = run.work.grams[k + 1];
  return !first.stopPair && !second.stopPair && (first.listedPair || second.listedPair);
}

void EmitIndexGrams(const IdeographRun& run, uint32_t count) {
  const std::string_view lastTerm = run.chain.tail ? run.chain.tail->text : "";
  for (uint32_t k = 0; k < count; ++k, ++run.at.position) {
    if (IsListedSingle(run, k) || (k == 0 && BeginsAlphanumeric(run, TextBefore(run, lastTerm))) ||
        (k + 1 == count && BeginsAlphanumeric(run, TextAfterForIndex(run)))) {
      run.Emit(GramSpan(run, k, 1));
    }
    if (k + 1 < count && !run.work.grams[k].stopPair) run.Emit(GramSpan(run, k, 2));
    if (k + 2 < count && IsTriple(run, k)) run.Emit(GramSpan(run, k, 3));
  }
}

// An index may well lack a lone character, so from sign 5 on a query does not insist on it.
void EmitShortQuery(const IdeographRun& run, uint32_t count) {
  ZKS_LexTermNode* term = run.Emit(GramSpan(run, 0, count));
  if (term && count == 1 && !run.early && !IsListedSingle(run, 0) && !IsBesideAlphanumeric(run)) {
    term->origin = kOriginDropped;
  }
  run.at.position += count;
}

// Covers the last one or two characters by a gram that ends with the run, and so may overlap the one before.
void EmitQueryTail(const IdeographRun& run, uint32_t count, uint32_t left, bool afterTriple) {
  const RunGram& lastPair = run.work.grams[count - 2];
  const uint32_t chars = (afterTriple || lastPair.listedPair) && IsTriple(run, count - 3) ? 3 : 2;
  if (!lastPair.stopPair) run.Emit(GramSpan(run, count - chars, chars), -static_cast<int32_t>(chars - left));
  run.at.position += left;
}

void EmitQueryGrams(const IdeographRun& run, uint32_t count) {
  if (count <= 2) return EmitShortQuery(run, count);
  bool afterTriple = false;
  uint32_t k = 0;
  while (k + 2 < count) {
    const bool isStop = run.work.grams[k].stopPair;
    const uint32_t chars = IsTriple(run, k) ? 3 : 2;
    if (!isStop) run.Emit(GramSpan(run, k, chars));
    // The early signs go by the last term, the later ones by the last piece.
    if (!isStop || !run.early) afterTriple = chars == 3;
    k += chars;
    run.at.position += chars;
  }
  if (k < count) EmitQueryTail(run, count, count - k, afterTriple);
}

}  // namespace

void EmitCharacterGrams(const IdeographRun& run) {
  const uint32_t count = MarkCharacterGrams(run);
  if (count == 0) return;
  if (run.query) {
    EmitQueryGrams(run, count);
  } else {
    EmitIndexGrams(run, count);
  }
}

}  // namespace qmv
