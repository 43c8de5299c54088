// The fields of each kind's entries, and the first-character indexes. Entries point into the text of their file.

#include "lexman/dictionary_loader.h"

#include <cstdlib>

#include "lexman/lexicon_file.h"

namespace qmv {
namespace {

// Cuts the next run without white space off the line, and ends it with a NUL. Empty when there is none.
char* TakeField(char*& line) {
  while (IsAsciiSpace(*line)) ++line;
  char* field = line;
  while (*line && !IsAsciiSpace(*line)) ++line;
  if (*line) *line++ = '\0';
  return field;
}

// Calls `add(word, rest of the line)` for each line that has a word.
template <typename Add>
void ForEachWord(EntryLines& lines, LexiconKind kind, Add add) {
  while (char* line = lines.TakeEntry(ScramblingOf(kind))) {
    const char* word = TakeField(line);
    if (*word) add(word, line);
  }
}

// Entries of one first character lie together. The shared slot spans its entries, whatever lies between them.
void BuildFirstCharIndex(ZKS_LexDictionary& dictionary, size_t count) {
  dictionary.count = static_cast<uint32_t>(count);
  dictionary.index.resize(kSharedIndexSlot + 1);
  for (uint32_t entry = 1; entry < dictionary.count; ++entry) {
    const uint32_t slot = CharIndexSlot(dictionary.Text(entry), dictionary.charset);
    EntryRange& range = dictionary.index[slot];
    if (range.count == 0) range.start = entry;
    range.count = slot == kSharedIndexSlot ? entry - range.start + 1 : range.count + 1;
  }
}

// Each first character opens its slot anew, so of those that share kOutsideGridSlot only the last keeps its words.
// Indexes of lexical sign 0 hold the terms that follow from this.
void BuildOldGBIndex(ZKS_LexDictionary& dictionary) {
  constexpr size_t kCharBytes = 2;
  dictionary.index.resize(kOutsideGBGrid);
  const char* previous = "";
  for (uint32_t entry = 0; entry < dictionary.count; ++entry) {
    const char* word = dictionary.codedEntries[entry].text;
    EntryRange& range = dictionary.index[OldGBIndexSlot(word)];
    if (std::strncmp(word, previous, kCharBytes) != 0) range = {.start = entry};
    ++range.count;
    previous = word;
  }
}

// word [tag]
void LoadOldSegmentEntries(EntryLines& lines, ZKS_LexDictionary& dictionary) {
  std::vector<CodedEntry>& entries = dictionary.codedEntries;
  entries.reserve(lines.Count());
  ForEachWord(lines, dictionary.kind, [&](const char* word, char* rest) {
    entries.push_back({word, LookupAttributeTag(TakeField(rest))});
  });
  dictionary.count = static_cast<uint32_t>(entries.size());
  if (dictionary.charset == kCharsetGB18030) BuildOldGBIndex(dictionary);
}

// word [tag [extra]], or from version 6.5: word [tag [frequency [unused [extra]]]]
RankedEntry ParseRankedEntry(const char* word, char* rest, bool hasFrequency) {
  RankedEntry entry = {.text = word, .extraOffset = 0, .frequency = 1};
  TakeField(rest);
  if (hasFrequency) {
    const char* number = rest;
    entry.frequency = static_cast<uint32_t>(std::clamp<int64_t>(std::strtoll(number, &rest, 10), 1, INT32_MAX));
    if (rest == number) return entry;
    TakeField(rest);
  }
  const char* extra = TakeField(rest);
  if (*extra && !EqualsNoCase(extra, "NULL")) entry.extraOffset = static_cast<uint32_t>(extra - word);
  return entry;
}

void LoadRankedSegmentEntries(EntryLines& lines, ZKS_LexDictionary& dictionary) {
  const bool hasFrequency = dictionary.version >= kLexiconVersionFrequencies;
  std::vector<RankedEntry>& entries = dictionary.rankedEntries;
  entries.reserve(lines.Count() + 1);
  entries.push_back({.text = ""});
  ForEachWord(lines, dictionary.kind,
              [&](const char* word, char* rest) { entries.push_back(ParseRankedEntry(word, rest, hasFrequency)); });
  BuildFirstCharIndex(dictionary, entries.size());
}

// string pattern
void LoadAmbiguityEntries(EntryLines& lines, ZKS_LexDictionary& dictionary) {
  std::vector<CodedEntry>& entries = dictionary.codedEntries;
  entries.push_back({.text = ""});
  ForEachWord(lines, dictionary.kind, [&](const char* word, char* rest) {
    const char* pattern = TakeField(rest);
    if (*pattern) entries.push_back({word, static_cast<uint32_t>(pattern - word)});
  });
  BuildFirstCharIndex(dictionary, entries.size());
}

void SortAndIndexEntities(ZKS_LexDictionary& dictionary) {
  SortEntries(dictionary.wordTexts);
  BuildFirstCharIndex(dictionary, dictionary.wordTexts.size());
}

// An entity is looked up as its terms joined, so its spaces go, and with them the order of the file.
void LoadEntityEntries(EntryLines& lines, ZKS_LexDictionary& dictionary) {
  dictionary.wordTexts.push_back("");
  while (char* entity = lines.TakeEntry(ScramblingOf(dictionary.kind))) {
    *std::remove(entity, entity + std::strlen(entity), ' ') = '\0';
    if (*entity) dictionary.wordTexts.push_back(entity);
  }
  SortAndIndexEntities(dictionary);
}

// Reads the file, and begins a dictionary with what its header says.
template <typename Dictionary>
[[nodiscard]] std::unique_ptr<Dictionary> BeginDictionary(const std::string& path, LexiconKind kind,
                                                          ZKS_LexiconHeader& header, EntryLines& lines) {
  if (!ReadLexiconLines(path, header, lines)) return nullptr;
  return std::make_unique<Dictionary>(Dictionary{kind, LexiconCharsetCode(header), header.version});
}

}  // namespace

[[nodiscard]] std::unique_ptr<ZKS_LexDictionary> LoadDictionary(const std::string& path, LexiconKind kind) {
  ZKS_LexiconHeader header;
  EntryLines lines;
  auto dictionary = BeginDictionary<ZKS_LexDictionary>(path, kind, header, lines);
  if (!dictionary) return nullptr;
  dictionary->encrypted = header.encrypted && kind == LexiconKind::kSegment;
  if (dictionary->encrypted) return dictionary;

  if (kind == LexiconKind::kAmbiguity) {
    LoadAmbiguityEntries(lines, *dictionary);
  } else if (kind == LexiconKind::kEntity) {
    LoadEntityEntries(lines, *dictionary);
  } else if (dictionary->HasOldLayout()) {
    LoadOldSegmentEntries(lines, *dictionary);
  } else {
    LoadRankedSegmentEntries(lines, *dictionary);
  }
  dictionary->texts = lines.ReleaseTexts();
  return dictionary;
}

[[nodiscard]] std::unique_ptr<ZKS_LexWordList> LoadWordList(const std::string& path, LexiconKind kind, bool sort) {
  ZKS_LexiconHeader header;
  EntryLines lines;
  auto list = BeginDictionary<ZKS_LexWordList>(path, kind, header, lines);
  if (!list) return nullptr;
  list->words.reserve(lines.Count());
  ForEachWord(lines, kind, [&](const char* word, char*) { list->words.push_back(word); });
  list->texts = lines.ReleaseTexts();
  if (sort) SortEntries(list->words);
  for (size_t i = 0; i < list->words.size(); ++i) {
    if (IsAsciiUpper(*list->words[i])) list->lastUpper = static_cast<int32_t>(i);
  }
  return list;
}

[[nodiscard]] std::unique_ptr<ZKS_LexDictionary> ConvertEntityDictionary(const ZKS_LexDictionary& entities,
                                                                         uint32_t charset) {
  std::string texts;
  std::string translated;
  for (const char* entity : entities.wordTexts) {
    if (!TranslateEntry(entity, entities.charset, charset, translated)) return nullptr;
    texts.append(translated) += '\0';
  }
  auto copy = std::make_unique<ZKS_LexDictionary>(ZKS_LexDictionary{entities.kind, charset, entities.version});
  copy->texts = std::make_unique_for_overwrite<char[]>(texts.size());
  texts.copy(copy->texts.get(), texts.size());
  for (size_t offset = 0; offset < texts.size(); offset = texts.find('\0', offset) + 1) {
    copy->wordTexts.push_back(&copy->texts[offset]);
  }
  SortAndIndexEntities(*copy);
  return copy;
}

}  // namespace qmv
