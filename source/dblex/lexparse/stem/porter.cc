// Suffix rules in ordered tables. These depart from the published algorithm, and must go on doing so:
//
//   agreement -> agreem       a rule that fails its measure lets a shorter suffix try
//   revving -> revv           only eleven doubled letters are undoubled
//   hopefulness -> hopeful    the table has "fulnes"
//   petition -> petition      the measure is taken before the s or t of "sion" and "tion"
//   controlling -> controll   and before both letters of "ll"
//   saying -> say             a short stem that lost "ed" or "ing" and gained no 'e' is final
//
// and the test for consonant-vowel-consonant takes 'y' for whichever suits.

#include "lexparse/stem/porter.h"

#include <span>
#include <string_view>

#include "kit/ascii.h"

namespace qmv {
namespace {

[[nodiscard]] constexpr bool IsVowel(char letter) {
  return letter == 'a' || letter == 'e' || letter == 'i' || letter == 'o' || letter == 'u';
}
[[nodiscard]] constexpr bool IsVowelOrY(char letter) { return IsVowel(letter) || letter == 'y'; }

// How often a consonant follows a vowel. A 'y' is a vowel after a consonant.
int WordMeasure(std::string_view stem) {
  int measure = 0;
  bool afterVowel = false;
  for (size_t i = 0; i < stem.size(); ++i) {
    const bool isVowel = IsVowel(stem[i]) || (stem[i] == 'y' && i > 0 && !afterVowel);
    measure += afterVowel && !isVowel;
    afterVowel = isVowel;
  }
  return measure;
}

[[nodiscard]] bool EndsWithCVC(std::string_view stem) {
  const auto last = stem.rbegin();
  return stem.size() >= 3 && !IsVowelOrY(last[0]) && last[0] != 'w' && last[0] != 'x' && IsVowelOrY(last[1]) &&
         !IsVowel(last[2]);
}

[[nodiscard]] bool Always(std::string_view) { return true; }
[[nodiscard]] bool MeasuresOne(std::string_view stem) { return WordMeasure(stem) >= 1; }
[[nodiscard]] bool MeasuresTwo(std::string_view stem) { return WordMeasure(stem) >= 2; }
[[nodiscard]] bool LongerThanTwo(std::string_view stem) { return stem.size() > 2; }
[[nodiscard]] bool RemoveAnE(std::string_view stem) {
  return MeasuresTwo(stem) || (MeasuresOne(stem) && !EndsWithCVC(stem));
}
[[nodiscard]] bool ContainsVowel(std::string_view stem) {
  return !stem.empty() && (IsVowel(stem[0]) || std::ranges::any_of(stem.substr(1), IsVowelOrY));
}

using Condition = bool (*)(std::string_view stem);

struct Rule {
  std::string_view suffix, replacement;
};

constexpr Rule kPlurals[] = {{"sses", "ss"}, {"ies", "i"}, {"ss", "ss"}};
constexpr Rule kFinalS[] = {{"s", ""}};
constexpr Rule kFinalEed[] = {{"eed", "ee"}};
constexpr Rule kParticiples[] = {{"ed", ""}, {"ing", ""}};
constexpr Rule kAfterParticiple[] = {{"at", "ate"}, {"bl", "ble"}, {"iz", "ize"}, {"bb", "b"}, {"dd", "d"},
                                     {"ff", "f"},   {"gg", "g"},   {"mm", "m"},   {"nn", "n"}, {"pp", "p"},
                                     {"rr", "r"},   {"tt", "t"},   {"ww", "w"},   {"xx", "x"}};
constexpr Rule kFinalY[] = {{"y", "i"}};
constexpr Rule kDoubleSuffixes[] = {{"ational", "ate"}, {"tional", "tion"}, {"enci", "ence"},   {"anci", "ance"},
                                    {"izer", "ize"},    {"abli", "able"},   {"alli", "al"},     {"entli", "ent"},
                                    {"eli", "e"},       {"ousli", "ous"},   {"ization", "ize"}, {"ation", "ate"},
                                    {"ator", "ate"},    {"alism", "al"},    {"iveness", "ive"}, {"fulnes", "ful"},
                                    {"ousness", "ous"}, {"aliti", "al"},    {"iviti", "ive"},   {"biliti", "ble"}};
constexpr Rule kDerivations[] = {{"icate", "ic"}, {"ative", ""}, {"alize", "al"}, {"iciti", "ic"},
                                 {"ical", "ic"},  {"ful", ""},   {"ness", ""}};
constexpr Rule kLastSuffixes[] = {{"al", ""},   {"ance", ""},  {"ence", ""},  {"er", ""},    {"ic", ""},
                                  {"able", ""}, {"ible", ""},  {"ant", ""},   {"ement", ""}, {"ment", ""},
                                  {"ent", ""},  {"sion", "s"}, {"tion", "t"}, {"ou", ""},    {"ism", ""},
                                  {"ate", ""},  {"iti", ""},   {"ous", ""},   {"ive", ""},   {"ize", ""}};
constexpr Rule kFinalE[] = {{"e", ""}};
constexpr Rule kFinalLl[] = {{"ll", "l"}};

// Applies the first rule whose suffix the word has and whose stem meets the condition. A word only ever grows back
// into room that it had before.
bool ApplySuffixRules(std::span<char>& word, std::span<const Rule> rules, Condition holds) {
  const std::string_view text(word.data(), word.size());
  for (const Rule& rule : rules) {
    if (!text.ends_with(rule.suffix)) continue;
    const size_t stem = text.size() - rule.suffix.size();
    if (!holds(text.substr(0, stem))) continue;
    word = {word.data(), std::ranges::copy(rule.replacement, word.data() + stem).out};
    return true;
  }
  return false;
}

// Returns false when the word is final.
[[nodiscard]] bool RemoveParticiple(std::span<char>& word) {
  if (ApplySuffixRules(word, kFinalEed, MeasuresOne) || !ApplySuffixRules(word, kParticiples, ContainsVowel))
    return true;
  if (ApplySuffixRules(word, kAfterParticiple, Always)) return true;
  if (WordMeasure({word.data(), word.size()}) != 1) return true;
  constexpr Rule kAddAnE[] = {{"", "e"}};
  return ApplySuffixRules(word, kAddAnE, EndsWithCVC);
}

// The length of the stem of a word of small letters.
size_t Stem(std::span<char> word, Condition losesFinalS) {
  if (!ApplySuffixRules(word, kPlurals, Always)) ApplySuffixRules(word, kFinalS, losesFinalS);
  if (!RemoveParticiple(word)) return word.size();
  ApplySuffixRules(word, kFinalY, ContainsVowel);
  ApplySuffixRules(word, kDoubleSuffixes, MeasuresOne);
  ApplySuffixRules(word, kDerivations, MeasuresOne);
  ApplySuffixRules(word, kLastSuffixes, MeasuresTwo);
  ApplySuffixRules(word, kFinalE, RemoveAnE);
  ApplySuffixRules(word, kFinalLl, MeasuresTwo);
  return word.size();
}

}  // namespace

[[nodiscard]] bool StemWordPorter(char* word) {
  char* end = word;
  for (; IsAsciiLetter(*end); ++end) *end = AsciiLower(*end);
  if (*end != '\0') return false;
  word[Stem({word, end}, Always)] = '\0';
  return true;
}

void StemTextPorter(char* text) {
  char* out = text;
  while (*text != '\0') {
    char* const word = out;
    while (IsAsciiLetter(*text)) *out++ = AsciiLower(*text++);
    if (out == word) {
      *out++ = *text++;
    } else {
      out = word + Stem({word, out}, LongerThanTwo);
    }
  }
  *out = '\0';
}

}  // namespace qmv
