// The Snowball stemmers of one lexical environment. Each is opened on first use and stays open, since a text may
// change its language with every word.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

struct sb_stemmer;

namespace qmv {

// The codes of a column's stemming language. Any above the last means that terms are only lower-cased.
constexpr uint8_t kStemAutomatic = 0;
constexpr uint8_t kStemEnglish = 1;
constexpr uint8_t kStemRussian = 2;
constexpr uint8_t kLastStemLanguage = 12;

struct SnowballStemmers {
  struct Closer {
    void operator()(sb_stemmer* stemmer) const;
  };

  // A few thousand words make up most of any text, and looking one up is far cheaper than stemming it.
  struct KnownStem {
    uint8_t language, wordLength, stemLength;
    char word[15];
    char stem[14];
  };

  std::array<std::unique_ptr<sb_stemmer, Closer>, kLastStemLanguage> byLanguage;
  std::unique_ptr<KnownStem[]> knownStems;  // by hash; made only once the text has proved long
  uint32_t wordsStemmed = 0;
};

// The stem of a lower-case word, both in UTF-8, in a language from 1 to kLastStemLanguage. It is valid until the next
// call. Nothing when memory fails.
[[nodiscard]] std::optional<std::string_view> SnowballStem(SnowballStemmers& stemmers, uint8_t language,
                                                           std::string_view word);

}  // namespace qmv
