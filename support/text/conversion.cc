// Conversion between character sets and code pages, one character at a time by way of Unicode.

#include <zunkit/charset.h>

#include <algorithm>

#include "kit/owned.h"
#include "text/characters.h"
#include "text/code_tables.h"

using namespace qmv;

namespace {

// A character grows at most from one byte of a code page to four of GB18030.
constexpr size_t kMaxGrowth = 4;
// Lets callers of Z_TransformText tell a failed allocation from a failed conversion, which is -1.
constexpr int32_t kNoMemory = -2;

// A multibyte set, or a code page.
struct Encoding {
  uint32_t charset = kCharsetNone;
  uint32_t charsub = 0;

  bool operator==(const Encoding&) const = default;
};

[[nodiscard]] bool CopiesBytes(Encoding from, Encoding to) {
  return from == to || from == Encoding{} || to == Encoding{};
}

// For a character outside ASCII. Returns the length written, 0 when it cannot be converted.
size_t ConvertCharacter(std::string_view character, Encoding from, char* out, Encoding to, uint32_t options) {
  // ASCII has been handled by the callers, so the byte is in the upper half, as CodePageToUnicode
  // requires.
  const int32_t codePoint = from.charsub ? static_cast<int32_t>(CodePageToUnicode(character[0], from.charsub))
                                         : CodePointOf(character, from.charset);
  size_t length = 0;
  // The test for a positive value covers both kinds of failure: 0 from a code page and
  // kNoCodePoint from CodePointOf.
  if (codePoint > 0 && to.charsub) {
    *out = static_cast<char>(UnicodeToCodePage(codePoint, to.charsub));
    length = *out ? 1 : 0;
  } else if (codePoint > 0) {
    length = Z_UnicodeToLocal(codePoint, out, to.charset);
  }
  // The substitute also replaces malformed input, so with this option a conversion fails only for
  // want of room or memory.
  if (length == 0 && (options & kConvertSubstitute)) out[length++] = '?';
  return length;
}

// Returns the bytes consumed, not those written: D6 D0 of GB18030 becomes three bytes of UTF-8,
// and the result is 2. `out` needs room for the NUL too.
uint32_t TranslateOne(std::string_view character, Encoding from, char* out, Encoding to, uint32_t options) {
  const size_t length = IsAsciiByte(character[0]) || CopiesBytes(from, to)
                            ? character.copy(out, character.size())
                            : ConvertCharacter(character, from, out, to, options);
  out[length] = '\0';
  return length > 0 ? static_cast<uint32_t>(character.size()) : 0;
}

int32_t FailConversion(int32_t code, std::string_view text, Encoding from) {
  char prompt[kMaxErrorPrompt];
  // The text need not end in a NUL and may be longer than the prompt, so it is cut to fit and
  // terminated here.
  prompt[text.copy(prompt, sizeof prompt - 1)] = '\0';
  Z_SetLastErrorEx(code, prompt, from.charset);
  return -1;
}

[[nodiscard]] int32_t Convert(std::string_view text, Encoding from, char* out, Encoding to, size_t size,
                              uint32_t options) {
  const bool copiesBytes = CopiesBytes(from, to);
  // The cap keeps the length within the int32_t that is returned.
  size = std::min<size_t>(size, INT32_MAX);
  // Even an empty result needs a byte for its NUL, so with no room at all `out` is not touched.
  if (size == 0) return FailConversion(kErrNoRoomForText, text, from);
  size_t length = 0;
  // Runs of ASCII go over in one piece, as does the whole text when bytes are copied; a character
  // is converted only where such a run is empty. From GB18030 to UTF-8, "ab", D6 D0, "c" gives
  // pieces of 2, 3 and 1 bytes: the result is 6, and `size` must be at least 7.
  for (std::string_view rest = text; !rest.empty();) {
    // TakeCharacter moves `rest` on, so the start is kept for the error prompt, which then begins
    // with the character that failed.
    const std::string_view here = rest;
    std::string_view piece =
        rest.substr(0, copiesBytes ? rest.size() : std::ranges::find_if_not(rest, IsAsciiByte) - rest.begin());
    rest.remove_prefix(piece.size());
    char converted[kCharBufferSize];
    if (piece.empty())
      piece = {converted, ConvertCharacter(TakeCharacter(rest, from.charset), from, converted, to, options)};
    // An equal size is refused because one byte is kept for the NUL. `length` thus stays below
    // `size`, and the terminator fits here as well as at the end.
    if (piece.empty() || piece.size() >= size - length) {
      out[length] = '\0';
      return piece.empty() ? FailConversion(kErrUntranslatable, here, from)
                           : FailConversion(kErrNoRoomForText, text, from);
    }
    std::memmove(out + length, piece.data(), piece.size());
    length += piece.size();
  }
  out[length] = '\0';
  return static_cast<int32_t>(length);
}

// Goes through a buffer because a character may grow and would overwrite source bytes not yet
// read. The caller's text changes only if the whole conversion succeeds.
[[nodiscard]] int32_t ConvertInPlace(char* text, Encoding from, Encoding to, size_t size, uint32_t options) {
  const std::string_view source = text;
  // Four bytes for each source byte and a NUL are the most that can be needed, so 10 bytes ask for
  // at most 41 however large `size` is. A smaller `size` still applies as the limit.
  size = std::min(size, source.size() * kMaxGrowth + 1);
  const MemPtr<char> converted(static_cast<char*>(Z_MemAlloc(size, 0)));
  const int32_t length = converted ? Convert(source, from, converted.get(), to, size, options) : -1;
  if (length >= 0) std::memcpy(text, converted.get(), length + 1);
  return length;
}

}  // namespace

Z_NODISCARD uint32_t Z_TranslateCode(const char* text, uint32_t from, char* out, uint32_t to, uint32_t options) {
  return TranslateOne(FirstCharacter(text, from), {from}, out, {to}, options);
}

Z_NODISCARD uint32_t Z_TranslateCharsub(uint8_t byte, uint32_t charsub, char* out, uint32_t to, uint32_t options) {
  const auto character = static_cast<char>(byte);
  return TranslateOne({&character, 1}, {.charsub = charsub}, out, {to}, options);
}

Z_NODISCARD int32_t Z_ConvertStream(const char* text, int32_t length, uint32_t from, char* out, uint32_t to,
                                    size_t size, uint32_t options) {
  // With a length of 0 or more, NUL bytes inside the text are converted too; Z_TranslateText stops
  // at the first NUL.
  return Convert(CountedText(text, length), {from}, out, {to}, size, options);
}

Z_NODISCARD int32_t Z_TranslateText(const char* text, uint32_t from, char* out, uint32_t to, size_t size,
                                    uint32_t options) {
  return Convert(text, {from}, out, {to}, size, options);
}

// On success the caller owns `*out`, a block from Z_MemAlloc; on failure it is null and the result
// is negative.
Z_NODISCARD int32_t Z_TransformText(const char* text, uint32_t from, uint32_t to, char** out, uint32_t options) {
  const size_t size = std::strlen(text) * kMaxGrowth + 1;
  MemPtr<char> converted(static_cast<char*>(Z_MemAlloc(size, 0)));
  const int32_t length = converted ? Convert(text, {from}, converted.get(), {to}, size, options) : kNoMemory;
  *out = length >= 0 ? converted.release() : nullptr;
  return length;
}

Z_NODISCARD int32_t Z_ChangeCharset(char* text, uint32_t from, uint32_t to, size_t size, uint32_t options) {
  return ConvertInPlace(text, {from}, {to}, size, options);
}

Z_NODISCARD int32_t Z_ChangeCharsub(char* text, uint32_t charsub, uint32_t to, size_t size, uint32_t options) {
  return ConvertInPlace(text, {.charsub = charsub}, {to}, size, options);
}

// Goes the opposite way to Z_ChangeCharsub: the code page is the target, so a character outside
// its 128 upper entries and ASCII fails or becomes '?'.
Z_NODISCARD int32_t Z_RevertCharsub(char* text, uint32_t from, uint32_t charsub, size_t size, uint32_t options) {
  return ConvertInPlace(text, {from}, {.charsub = charsub}, size, options);
}
