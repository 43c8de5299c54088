// What a line end of a document's running text becomes, as a browser shows it: a blank between two characters, except
// between two characters of scripts that are written without blanks between their words (Han, kana, Thai and the like),
// where it vanishes. Next to a blank it adds nothing, and a run of line ends counts as one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace qmv {

enum class Spacing : uint8_t { kBlank, kWithBlanks, kWithoutBlanks };

// The controls and the blank, and the blank that does not break, part words whatever the script.
constexpr uint32_t kLastBlank = ' ';
constexpr uint32_t kNoBreakSpace = 0xA0;

struct CodePointRange {
  uint32_t first, last;
};

// Ordered; the wide forms of East Asian text, Hangul aside, and the scripts of South-East Asia that set no blanks.
constexpr CodePointRange kWrittenWithoutBlanks[] = {
    {0x0E00, 0x0EFF},    // Thai, Lao
    {0x1000, 0x109F},    // Myanmar
    {0x1780, 0x17FF},    // Khmer
    {0x2E80, 0x2FDF},    // CJK and Kangxi radicals
    {0x2FF0, 0x312F},    // ideographic description, CJK symbols and punctuation, Hiragana, Katakana, Bopomofo
    {0x3190, 0x9FFF},    // Kanbun, strokes, enclosed and compatibility forms, the unified ideographs
    {0xA000, 0xA4CF},    // Yi
    {0xF900, 0xFAFF},    // CJK compatibility ideographs
    {0xFE30, 0xFE4F},    // CJK compatibility forms
    {0xFF01, 0xFF9F},    // full-width forms, half-width kana
    {0xFFE0, 0xFFE6},    // full-width signs
    {0x20000, 0x3FFFF},  // the supplementary ideographic planes
};

constexpr Spacing SpacingOf(uint32_t codePoint) {
  if (codePoint <= kLastBlank || codePoint == kNoBreakSpace) return Spacing::kBlank;
  const auto* range = std::ranges::lower_bound(kWrittenWithoutBlanks, codePoint, {}, &CodePointRange::last);
  const bool without = range != std::ranges::end(kWrittenWithoutBlanks) && range->first <= codePoint;
  return without ? Spacing::kWithoutBlanks : Spacing::kWithBlanks;
}

// Whether a line end between characters of these kinds becomes a blank.
[[nodiscard]] constexpr bool LineEndIsBlank(Spacing before, Spacing after) {
  return before != Spacing::kBlank && after != Spacing::kBlank &&
         !(before == Spacing::kWithoutBlanks && after == Spacing::kWithoutBlanks);
}

// How a text stands towards that rule: the kind of its last character, the text's length after it, and whether a line
// end has come since.
struct LineEndState {
  Spacing lastSpacing = Spacing::kBlank;
  size_t lastCharEnd = 0;
  bool followsLineEnd = false;

  // Whether a blank goes before a character of kind `spacing` that comes next in the text, now `length` bytes long.
  // What else was written since the last character, such as layout, leaves no room for one.
  [[nodiscard]] bool WantsBlankBefore(Spacing spacing, size_t length) {
    return std::exchange(followsLineEnd, false) && length == lastCharEnd && LineEndIsBlank(lastSpacing, spacing);
  }
  void EndCharacter(Spacing spacing, size_t length) {
    lastSpacing = spacing;
    lastCharEnd = length;
  }
};

}  // namespace qmv
