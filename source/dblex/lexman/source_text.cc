// From the lines of a source text to the entries of a lexicon.

#include "lexman/source_text.h"

#include "foundation/errors.h"
#include "kit/owned.h"

namespace qmv {
namespace {

constexpr size_t kEntriesPerReport = 1000;
// The rest is for writing the file.
constexpr size_t kPercentForReading = 95;

struct Preamble {
  bool scrambled = false;
  float version = 0;  // 0: the entries are bare words
};

float AttributeVersion(std::string_view number) {
  if (number == "1") return kLexiconVersionTags;
  if (number == "2") return kLexiconVersionExtras;
  return number == "3" ? kLexiconVersionFrequencies : 0;
}

// False for attributes of no known version.
[[nodiscard]] bool ReadSourcePreamble(EntryLines& lines, Preamble& preamble) {
  constexpr std::string_view kAttribute = "#Attribute";
  for (; !lines.AtEnd(); lines.Take(Scrambling::kNone)) {
    const std::string_view line = lines.Peek();
    if (EqualsNoCase(line, "#Encrypted")) {
      preamble.scrambled = true;
    } else if (StartsWithNoCase(line, kAttribute)) {
      preamble.version = AttributeVersion(line.substr(kAttribute.size()));
      if (preamble.version == 0) return false;
    } else {
      return true;
    }
  }
  // Without entries there is nothing that it could describe.
  preamble = {};
  return true;
}

[[nodiscard]] bool AdoptVersion(ZKS_LexiconHandle& lexicon, float version) {
  if (lexicon.file.kind == LexiconKind::kSegment) lexicon.wordOnly = false;
  if (lexicon.file.Count() == 0) lexicon.file.header.version = version;
  return lexicon.file.header.version == version;
}

// Null for a line that cannot be translated.
[[nodiscard]] const char* TranslateLine(const char* line, uint32_t from, uint32_t to, std::string& buffer) {
  if (from == to || from == kCharsetNone || to == kCharsetNone) return line;
  return TranslateEntry(line, from, to, buffer) ? buffer.c_str() : nullptr;
}

[[nodiscard]] Scrambling ScramblingOf(const Preamble& preamble, LexiconKind kind) {
  if (!preamble.scrambled) return Scrambling::kNone;
  return kind == LexiconKind::kEntity ? Scrambling::kEveryByte : Scrambling::kFirstByte;
}

// Tells the share of the text read so far, every so many entries, when it has moved.
struct ReadingReport {
  ZKF_LexiconProgress progress;
  size_t entries = 0;
  size_t reported = 0;

  void CountEntry(const EntryLines& lines) {
    if (!progress || ++entries % kEntriesPerReport != 0) return;
    const size_t percent = lines.offset() * kPercentForReading / lines.size();
    if (percent != std::exchange(reported, percent)) progress(0, static_cast<int64_t>(percent));
  }
};

}  // namespace

[[nodiscard]] bool ReadSourceText(SourceText& source) {
  const FilePtr file(Z_OpenFile(source.path, kOpenRead));
  return file && source.lines.Read(file.get());
}

[[nodiscard]] bool ImportSourceText(SourceText& source, ZKS_LexiconHandle& lexicon, uint32_t charset,
                                    ZKF_LexiconProgress progress) {
  Preamble preamble;
  if (!ReadSourcePreamble(source.lines, preamble) ||
      (preamble.version != 0 && !AdoptVersion(lexicon, preamble.version))) {
    return FailOnFile(kErrLexiconSource, source.path);
  }
  const Scrambling scrambling = ScramblingOf(preamble, lexicon.file.kind);
  std::string translated;
  ReadingReport report = {progress};
  while (const char* line = source.lines.TakeEntry(scrambling)) {
    const char* entry = TranslateLine(line, source.charset, charset, translated);
    if (!entry) continue;
    if (!ZKF_AddLexiconWord(&lexicon, entry)) return false;
    report.CountEntry(source.lines);
  }
  return true;
}

}  // namespace qmv
