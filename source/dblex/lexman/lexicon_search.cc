// Wildcard search through the entries that an open lexicon read from its file.

#include <zunkit/text.h>

#include "foundation/characters.h"
#include "kit/failure.h"
#include "lexman/lexicon_handle.h"

using namespace qmv;

namespace {

constexpr size_t kMaxPattern = 161;
// A segment dictionary is not to be read off whole.
constexpr size_t kMaxBrowsedSegmentWords = 50;

struct Pattern {
  std::string text;
  size_t prefixLength = 0;  // the literal characters at its start; an escaped one is no literal
  bool hasLiteral = false;
};

[[nodiscard]] bool IsWildcard(char c) { return c == '%' || c == '?'; }

// Adds the next character of `text` to the pattern: a wildcard, a literal, or an escape with what it escapes. White
// space is dropped, and a backslash that escapes nothing. False when the text ends in a backslash.
[[nodiscard]] bool TakePatternChar(std::string_view& text, uint32_t charset, Pattern& pattern) {
  const std::string_view character = TakeChar(text, charset);
  if (character == "\\") {
    if (text.empty()) return false;
    if (IsWildcard(text[0]) || text[0] == '\\') pattern.text.append(character).append(TakeChar(text, charset));
  } else if (IsWildcard(character[0])) {
    pattern.text += character;
  } else if (!IsAsciiSpace(character[0])) {
    if (pattern.prefixLength == pattern.text.size()) pattern.prefixLength += character.size();
    pattern.text += character;
    pattern.hasLiteral = true;
  }
  return true;
}

// Nothing for a pattern that cannot be searched for.
[[nodiscard]] std::optional<Pattern> ParsePattern(std::string_view text, uint32_t charset) {
  Pattern pattern;
  while (!text.empty()) {
    if (!TakePatternChar(text, charset, pattern)) return std::nullopt;
  }
  if (pattern.text.empty() || pattern.text.size() > kMaxPattern) return std::nullopt;
  return pattern;
}

void StartSearch(ZKS_LexiconHandle& lexicon, std::string_view text) {
  const ZKS_LexiconFile& file = lexicon.file;
  lexicon.EndSearch();
  const std::optional<Pattern> pattern = ParsePattern(text, file.charset);
  if (!pattern) return;
  lexicon.pattern = pattern->text;
  lexicon.searchNext = FindLexiconPrefix(file, std::string_view(pattern->text).substr(0, pattern->prefixLength));
  const bool browses = file.kind == LexiconKind::kSegment && !pattern->hasLiteral;
  lexicon.searchEnd = std::min(file.entries.size(), browses ? kMaxBrowsedSegmentWords : SIZE_MAX);
}

[[nodiscard]] const char* NextMatch(ZKS_LexiconHandle& lexicon) {
  const ZKS_LexiconFile& file = lexicon.file;
  while (lexicon.searchNext < lexicon.searchEnd) {
    lexicon.work = CutToChars(file.KeyOf(file.entries[lexicon.searchNext++]), kMaxLexiconEntry, file.charset);
    const int order = Z_CompareWildcardStr(lexicon.work.c_str(), lexicon.pattern.c_str(), file.charset);
    if (order == 0) return lexicon.work.c_str();
    if (order > 0) lexicon.EndSearch();
  }
  return nullptr;
}

}  // namespace

ZKF_NODISCARD const char* ZKF_FindLexiconFirst(HZLEXIC lexicon, const char* pattern) {
  if (!lexicon || !pattern) return nullptr;
  return Guarded(nullptr, [&] {
    StartSearch(*lexicon, pattern);
    return NextMatch(*lexicon);
  });
}

ZKF_NODISCARD const char* ZKF_FindLexiconNext(HZLEXIC lexicon) {
  return lexicon ? Guarded(nullptr, [&] { return NextMatch(*lexicon); }) : nullptr;
}
