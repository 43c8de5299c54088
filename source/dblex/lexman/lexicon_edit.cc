// Adding and deleting the words of an open lexicon.

#include <zunkit/char_class.h>

#include "foundation/characters.h"
#include "foundation/errors.h"
#include "kit/failure.h"
#include "kit/open_handles.h"
#include "lexman/lexicon_handle.h"

using namespace qmv;

namespace {

// Changes an open lexicon in memory, and writes it out when flushed. Adding and deleting both run
// through EditLexicon, which normalizes the word into `work` and then calls AddEntry or
// DeleteEntry. Entries read from the file lie in `entries` and new ones in `added`; an edit looks
// in both. `modified` records that a flush has something to write.
constexpr uint32_t kMarkAddArguments = 3003;
constexpr uint32_t kMarkDeleteArguments = 3004;
constexpr uint32_t kMarkFlushArguments = 3005;

// kPassedOver lets the call succeed with the lexicon untouched; kRefused makes it fail.
enum class [[nodiscard]] Verdict{kUsable, kPassedOver, kRefused};

// Copies the text into `work` without outer white space, and with one space for each inner run of it. False at a
// character that no entry of this lexicon may have, or that finds no room.
[[nodiscard]] bool CopyEntry(ZKS_LexiconHandle& lexicon, std::string_view text) {
  const ZKS_LexiconFile& file = lexicon.file;
  lexicon.work.clear();
  text = TrimAscii(text);
  if (lexicon.wordOnly) text = FirstWord(text);
  while (!text.empty()) {
    // Asked before TakeChar, while `text` still begins with the character in question.
    if (file.kind == LexiconKind::kEntity && Z_IsPunct(text.data(), file.charset, nullptr)) return false;
    const std::string_view character = TakeChar(text, file.charset);
    if (IsAsciiSpace(character[0])) {
      // For "a \t b" the tab and the second space find `work` already ending in a space, which
      // leaves "a b".
      if (!lexicon.work.ends_with(' ')) lexicon.work += ' ';
    } else if (character.size() > 1 || IsAsciiAlnum(character[0]) || IsAsciiPunct(character[0])) {
      lexicon.work += character;
    } else {
      return false;
    }
    // Measured after the append, so an entry of exactly kMaxLexiconEntry bytes still fits. On
    // failure `work` keeps the partial copy.
    if (lexicon.work.size() > kMaxLexiconEntry) return false;
  }
  return true;
}

[[nodiscard]] bool IsOneCharacter(std::string_view word, uint32_t charset) {
  return word.size() == CharLength(word, charset);
}

// An entity is what the parse would cut into several terms.
[[nodiscard]] bool IsEntity(std::string_view entry, uint32_t charset) {
  // "123" and "abc" are no entities, but "abc1" is. The space in "12 34" is no digit, so that
  // passes as well.
  return !entry.empty() && !IsOneCharacter(FirstWord(entry), charset) && !std::ranges::all_of(entry, IsAsciiDigit) &&
         !std::ranges::all_of(entry, IsAsciiLetter);
}

// Leaves the entry in `work`.
Verdict NormalizeLexiconEntry(ZKS_LexiconHandle& lexicon, std::string_view text) {
  const bool copied = CopyEntry(lexicon, text);
  const uint32_t charset = lexicon.file.charset;
  if (lexicon.file.kind == LexiconKind::kEntity) {
    // Text that CopyEntry rejects is passed over for this kind, where the other kinds refuse it.
    return copied && IsEntity(lexicon.work, charset) ? Verdict::kUsable : Verdict::kPassedOver;
  }
  if (!copied) return Verdict::kRefused;
  const std::string_view word = FirstWord(lexicon.work);
  if (lexicon.file.kind == LexiconKind::kAmbiguity) {
    // Refuses a lone multibyte character, while a word of a single byte passes.
    return word.empty() || (word.size() > 1 && IsOneCharacter(word, charset)) ? Verdict::kRefused : Verdict::kUsable;
  }
  // Blank text is passed over. The word limit applies to the first word alone; CopyEntry has
  // already limited the whole entry.
  return word.empty() ? Verdict::kPassedOver : word.size() > kMaxLexiconWord ? Verdict::kRefused : Verdict::kUsable;
}

auto FindReadEntry(ZKS_LexiconFile& file, std::string_view key) {
  const auto entry = file.entries.begin() + static_cast<std::ptrdiff_t>(FindLexiconPrefix(file, key));
  // The search goes by prefix, so the key found must still be compared in full. The end is ruled
  // out before it is dereferenced.
  return entry != file.entries.end() && file.KeyOf(*entry) == key ? entry : file.entries.end();
}

// These two tell whether they changed anything.
[[nodiscard]] bool AddEntry(ZKS_LexiconFile& file, std::string_view entry) {
  const std::string_view key = file.KeyOf(entry);
  // A key that is already present keeps its old remainder, even if the new entry brings a
  // different one.
  return FindReadEntry(file, key) == file.entries.end() && file.added.emplace(key, entry.substr(key.size())).second;
}

[[nodiscard]] bool DeleteEntry(ZKS_LexiconFile& file, std::string_view entry) {
  const std::string_view key = file.KeyOf(entry);
  // AddEntry puts no key into `added` that `entries` holds, so a hit here need not be followed by
  // a look there.
  if (const auto added = file.added.find(key); added != file.added.end()) {
    file.added.erase(added);
    return true;
  }
  const auto read = FindReadEntry(file, key);
  if (read == file.entries.end()) return false;
  file.entries.erase(read);
  return true;
}

[[nodiscard]] bool EditLexicon(HZLEXIC lexicon, const char* word, uint32_t mark,
                               bool (*edit)(ZKS_LexiconFile&, std::string_view)) {
  if (!lexicon || !word) return FailWithMark(kErrAccessCheck, mark);
  if (lexicon->file.header.encrypted) return Fail(kErrLexiconEncrypted);
  return Guarded(false, [&] {
    // The word may be a search's match, which lies in `work` itself.
    const std::string text = word;
    const Verdict verdict = NormalizeLexiconEntry(*lexicon, text);
    if (verdict == Verdict::kRefused) Z_SetLastErrorEx(kErrBadLexiconWord, text.c_str(), lexicon->file.charset);
    // A word passed over returns true here, before the search is ended or `modified` is touched.
    if (verdict != Verdict::kUsable) return verdict == Verdict::kPassedOver;
    lexicon->EndSearch();
    // The |= keeps the mark of earlier edits when this one changes nothing. Adding a present word
    // or deleting an absent one still returns true.
    lexicon->modified |= edit(lexicon->file, lexicon->work);
    return true;
  });
}

}  // namespace

ZKF_NODISCARD int ZKF_AddLexiconWord(HZLEXIC lexicon, const char* word) {
  return EditLexicon(lexicon, word, kMarkAddArguments, AddEntry);
}

ZKF_NODISCARD int ZKF_DeleteLexiconWord(HZLEXIC lexicon, const char* word) {
  return EditLexicon(lexicon, word, kMarkDeleteArguments, DeleteEntry);
}

ZKF_NODISCARD uint32_t ZKF_CountLexiconWords(HZLEXIC lexicon) {
  return lexicon ? static_cast<uint32_t>(lexicon->file.Count()) : 0;
}

ZKF_NODISCARD int ZKF_FlushLexicon(HZLEXIC lexicon) {
  if (!lexicon) return FailWithMark(kErrAccessCheck, kMarkFlushArguments);
  // Without changes nothing is written and the call succeeds. After a failed write `modified`
  // stays set, so the next flush tries again.
  if (lexicon->modified && !Guarded(false, [&] { return WriteLexiconFile(lexicon->file, Replacing::kOpened); }))
    return 0;
  lexicon->modified = false;
  return 1;
}

void ZKF_CloseLexicon(HZLEXIC lexicon) {
  // The handle is deleted only if Remove reports success; null is ignored.
  if (lexicon && OpenHandlesOf<ZKS_LexiconHandle>().Remove(lexicon)) delete lexicon;
}
