// Finding a hit in the text from its position in the index, by scanning the text again and counting as the parse does.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

#include "lexman/char_tests.h"
#include "lexparse/parse.h"
#include "lexparse/position_rules.h"
#include "lexparse/scan/connector_split.h"
#include "lexparse/scan/scanner.h"
#include "lexparse/scan/split_parts.h"
#include "lexparse/trace/trace_advance.h"
#include "lexparse/trace/trace_environment.h"

namespace qmv {
namespace {

static_assert(kTraceBufferSize == kTokenBufferSize);

// What the last term of the text was, as far as the stop pass asks: below the sign of the split in the token loop, it
// keeps a wide word whole after a lone letter, as in "A股-x" (unless a wide term comes right before the letter as
// well). The trace keeps it from call to call in a spare byte of its saved token, which is its own: a host that sets
// the record's fields for a new text need not clear it, so nothing of it counts before the text's first byte.
enum class TermBefore : uint8_t { kOther, kWide, kLoneLetter };
constexpr size_t kTermBeforeByte = 0;

// A token, or one part of a split word.
struct TracedToken {
  ZKS_TokenDesc desc;
  std::string_view text;
  uint32_t span;  // its bytes in the source
  bool inWord = false;

  [[nodiscard]] bool IsSentenceMark() const {
    return desc.type == kTokenSentencePunct || desc.type == kTokenWideSentencePunct;
  }
};

// The length of a symbol's text up to its first byte that is neither printable ASCII nor the start of a multibyte
// character, since the parse lowers such a byte to nothing. A single-byte set has no multibyte characters, so there the
// bytes from 0x80 go too.
uint32_t PrintableLength(std::string_view symbol, uint32_t charset) {
  const auto stop = std::ranges::find_if(symbol, [](uint8_t byte) { return !LowerCaseTable[byte]; });
  // The symbol lies in the unread text, whose length fits 32 bits.
  if (stop == symbol.end() || IsMultibyteLead(*stop, charset)) return static_cast<uint32_t>(symbol.size());
  return static_cast<uint32_t>(stop - symbol.begin());
}

// The unread text as the index parsed it: there a NUL parts words as a blank does, and a blank of the same width keeps
// every offset, line and column where it was. `blanked` holds the text when it has a NUL.
std::string_view TracedText(const ZKS_LEXTRACE& trace, std::string& blanked) {
  const std::string_view text(trace.text, static_cast<size_t>(std::max(+trace.remaining, 0)));
  if (text.find('\0') == std::string_view::npos) return text;
  blanked.assign(text);
  std::ranges::replace(blanked, '\0', ' ');
  return blanked;
}

class Tracer {
 public:
  explicit Tracer(ZKS_LEXTRACE& trace)
      : trace_(trace), text_(TracedText(trace, blanked_)), env_(TraceEnvironment(trace, text_)) {}

  void Run() {
    if (trace_.offset == 0) trace_.savedToken.spare[kTermBeforeByte] = static_cast<uint8_t>(TermBefore::kOther);
    if (trace_.markerState == 0) PassTextStart();
    env_.marked = trace_.markerState > 0;
    while (env_.remaining > 0 && PassToken() && trace_.hitTerms > 0 && !HasMissedTarget()) continue;
    trace_.text += env_.cursor - text_.data();
    trace_.remaining = static_cast<int32_t>(env_.remaining);
  }

 private:
  // Like the parse, the trace counts no position for the marker or for the white space that a text begins with.
  void PassTextStart() {
    trace_.markerState = -1;
    if (trace_.offset != 0) return;
    if (BeginsWithTextMarker(UnreadText(env_), env_.sign)) {
      trace_.markerState = 1;
      trace_.offset = trace_.column = MoveCursor(env_, kTextMarker.size());
    }
    const std::string_view space = UnreadText(env_).substr(0, LeadingSpace(UnreadText(env_)));
    TraceSkip(trace_, space);
    MoveCursor(env_, static_cast<uint32_t>(space.size()));  // Of the unread text.
  }

  [[nodiscard]] bool HasMissedTarget() const {
    using Place = std::tuple<uint32_t, uint32_t, uint32_t>;
    return !trace_.hitReached && Place(+trace_.paragraph, +trace_.sentence, +trace_.position) >
                                     Place(+trace_.targetParagraph, +trace_.targetSentence, +trace_.targetPosition);
  }

  // False at the end of the text.
  [[nodiscard]] bool PassToken() {
    const auto before = static_cast<TermBefore>(trace_.savedToken.spare[kTermBeforeByte]);
    const bool isPart = trace_.pendingParts > 0;
    const TracedToken token = isPart ? TakePart() : ScanWhole(before);
    trace_.inWord = token.inWord;
    if (token.desc.type == kTokenEnd) {
      trace_.breakOffset = trace_.offset;
      return false;
    }
    NoteTarget(trace_);
    const uint32_t paragraph = trace_.paragraph, sentence = trace_.sentence;
    if (token.IsSentenceMark() || token.desc.type == kTokenBreak) {
      PassBreak(token);
    } else {
      Advance(token.text, token.span);
      if (token.inWord) ++trace_.position;
    }
    const bool isSameSentence = trace_.paragraph == paragraph && trace_.sentence == sentence;
    const TermBefore after = isSameSentence ? TermAfter(token, before, isPart) : TermBefore::kOther;
    trace_.savedToken.spare[kTermBeforeByte] = static_cast<uint8_t>(after);
    return true;
  }

  void Advance(std::string_view text, uint32_t span) {
    MoveCursor(env_, TraceAdvance(trace_, text, UnreadText(env_).substr(0, span)));
  }

  // Where marks reset the word position, one belongs to a hit only as its last term.
  void PassBreak(const TracedToken& token) {
    ZKS_LexPosition at = {trace_.paragraph, trace_.sentence, trace_.position, 0, &env_};
    const bool countsSentences =
        env_.positionMode == kPositionSentence || env_.positionMode == kPositionParagraphSentence;
    const bool isInHit = token.IsSentenceMark() && trace_.hitReached && (!countsSentences || trace_.hitTerms == 1);
    Advance(isInHit ? token.text : std::string_view(), token.span);
    trace_.breakOffset = trace_.offset;
    if (token.IsSentenceMark()) {
      PassSentenceMark(at, token.desc);
      if (trace_.hitReached && !isInHit && !EndsSentence(env_, token.desc) && trace_.hitTerms > 0) --trace_.hitTerms;
    } else {
      PassParagraphBreak(at);
    }
    trace_.paragraph = at.paragraph;
    trace_.sentence = at.sentence;
    trace_.position = at.position;
  }

  // Whether the parse's term of this text begins with a multibyte character, once lower-cased as the parse lowers a
  // text that does not keep its case: "İx" gives "ix".
  [[nodiscard]] bool IsWideTerm(std::string_view text) const {
    if (!IsMultibyteLead(text[0], env_.charset)) return false;
    char first[kCharBufferSize + 1] = {};
    const uint32_t length = Z_CharLength(text.data(), text.size(), env_.charset);
    std::memcpy(first, text.data(), std::min<size_t>(length, kCharBufferSize));
    (void)Z_ToLowerStr(first, static_cast<int32_t>(std::min<size_t>(length, kCharBufferSize)), env_.charset);
    return IsMultibyteLead(first[0], env_.charset);
  }

  // Within a sentence. A break makes no term.
  [[nodiscard]] TermBefore TermAfter(const TracedToken& token, TermBefore before, bool isPart) const {
    if (token.desc.type == kTokenBreak || token.text.empty()) return before;
    if (IsWideTerm(token.text)) return TermBefore::kWide;
    const bool isLoneLetter = token.desc.type == kTokenWord && !isPart && !token.desc.prefix &&
                              token.text.size() == 1 && IsAsciiLetter(token.text[0]);
    return isLoneLetter && before != TermBefore::kWide ? TermBefore::kLoneLetter : TermBefore::kOther;
  }

  TracedToken ScanWhole(TermBefore before) {
    ZKS_TokenDesc& desc = trace_.savedToken;
    char* const text = trace_.parts;
    const bool isEarlySign = env_.sign < kSignUnicodeScanner;
    uint32_t length = ScanToken(desc, text, env_);
    if (desc.type == kTokenSymbol && isEarlySign && !trace_.keepSymbols) {
      length = PrintableLength({text, length}, env_.charset);
    }
    const bool isWide = desc.type == kTokenWideWord || desc.type == kTokenWideSymbol;
    if (desc.type == kTokenWord || (isWide && IsWholeWideWord(env_, text))) {
      const bool staysWhole =
          isWide && before == TermBefore::kLoneLetter && env_.sign < kSignConnectorSplit && IsWideTerm({text, length});
      return TakeWord(length, staysWhole);
    }

    TracedToken token = {desc, {text, length}, std::max(desc.skipped + length, 1u)};
    if (desc.type == kTokenIdeographs) {
      if (isEarlySign) token.text.remove_suffix(length % 2);
    } else if (desc.type == kTokenWideChar) {
      token.inWord = Z_CharLength(text, SIZE_MAX, env_.charset) == 1;
    } else {
      token.inWord = length > 0 && !isWide && !token.IsSentenceMark() && desc.type != kTokenBreak;
    }
    return token;
  }

  TracedToken TakeWord(uint32_t length, bool staysWhole) {
    ZKS_TokenDesc& desc = trace_.savedToken;
    char* const text = trace_.parts;
    if (env_.sign < kSignConnectorSplit || !desc.prefix) length = CutToTermLength(text, length, env_, &desc);
    const uint32_t partsEnd = desc.prefix && !staysWhole ? SplitAtConnectors(text, env_, desc.prefix) : 0;
    if (partsEnd == 0) return {desc, {text, length}, std::max(desc.skipped + length, 1u), true};
    trace_.partCursor = text;
    trace_.pendingParts = static_cast<int32_t>(partsEnd + 1);
    return TakePart();
  }

  // Of the word's skipped bytes each part takes its own, and the last one the rest.
  TracedToken TakePart() {
    char* const part = trace_.partCursor;
    const auto length = static_cast<uint32_t>(std::strlen(part));  // Within the saved token's bytes.
    trace_.partCursor += length + 1;
    trace_.pendingParts -= static_cast<int32_t>(length + 1);
    uint32_t skipped = trace_.savedToken.skipped;
    if (trace_.pendingParts > 0) {
      const PartBytes bytes = FindPart({part, length}, UnreadText(env_).substr(0, skipped + length));
      skipped = bytes.found ? static_cast<uint32_t>(bytes.end - length) : 0;  // Within the `skipped + length` sought.
    }
    trace_.savedToken.skipped -= skipped;
    return {trace_.savedToken, {part, CutToTermLength(part, length, env_, nullptr)}, skipped + length, true};
  }

  ZKS_LEXTRACE& trace_;
  std::string blanked_;
  const std::string_view text_;
  ZKS_LEXENV env_;
};

}  // namespace
}  // namespace qmv

int ZKF_LexicalPointTrace(ZKS_LEXTRACE* trace) {
  if (!trace) return qmv::RefuseCall(qmv::LexicalCall::kPointTrace, 0);
  qmv::Tracer(*trace).Run();
  return 1;
}
