// Finding a hit in the text from its position in the index, by scanning the text again and counting as the parse does.

#include <tuple>

#include "lexman/char_tests.h"
#include "lexparse/position_rules.h"
#include "lexparse/scan/connector_split.h"
#include "lexparse/scan/scanner.h"
#include "lexparse/scan/split_parts.h"
#include "lexparse/trace/trace_advance.h"
#include "lexparse/trace/trace_environment.h"

namespace qmv {
namespace {

static_assert(kTraceBufferSize == kTokenBufferSize);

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
  if (stop == symbol.end() || IsMultibyteLead(*stop, charset)) return symbol.size();
  return stop - symbol.begin();
}

class Tracer {
 public:
  explicit Tracer(ZKS_LEXTRACE& trace)
      : trace_(trace),
        env_(TraceEnvironment(trace, {trace.text, static_cast<size_t>(std::max(+trace.remaining, 0))})) {}

  void Run() {
    if (trace_.markerState == 0) PassTextStart();
    env_.marked = trace_.markerState > 0;
    while (env_.remaining > 0 && PassToken() && trace_.hitTerms > 0 && !HasMissedTarget()) continue;
    trace_.text = env_.cursor;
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
    MoveCursor(env_, space.size());
  }

  [[nodiscard]] bool HasMissedTarget() const {
    using Place = std::tuple<uint32_t, uint32_t, uint32_t>;
    return !trace_.hitReached && Place(+trace_.paragraph, +trace_.sentence, +trace_.position) >
                                     Place(+trace_.targetParagraph, +trace_.targetSentence, +trace_.targetPosition);
  }

  // False at the end of the text.
  [[nodiscard]] bool PassToken() {
    const TracedToken token = trace_.pendingParts > 0 ? TakePart() : ScanWhole();
    trace_.inWord = token.inWord;
    if (token.desc.type == kTokenEnd) {
      trace_.breakOffset = trace_.offset;
      return false;
    }
    NoteTarget(trace_);
    if (token.IsSentenceMark() || token.desc.type == kTokenBreak) {
      PassBreak(token);
    } else {
      Advance(token.text, token.span);
      if (token.inWord) ++trace_.position;
    }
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

  TracedToken ScanWhole() {
    ZKS_TokenDesc& desc = trace_.savedToken;
    char* const text = trace_.parts;
    const bool isEarlySign = env_.sign < kSignUnicodeScanner;
    uint32_t length = ScanToken(desc, text, env_);
    if (desc.type == kTokenSymbol && isEarlySign && !trace_.keepSymbols) {
      length = PrintableLength({text, length}, env_.charset);
    }
    const bool isWide = desc.type == kTokenWideWord || desc.type == kTokenWideSymbol;
    if (desc.type == kTokenWord || (isWide && IsWholeWideWord(env_, text))) return TakeWord(length);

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

  TracedToken TakeWord(uint32_t length) {
    ZKS_TokenDesc& desc = trace_.savedToken;
    char* const text = trace_.parts;
    if (env_.sign < kSignConnectorSplit || !desc.prefix) length = CutToTermLength(text, length, env_, &desc);
    const uint32_t partsEnd = desc.prefix ? SplitAtConnectors(text, env_, desc.prefix) : 0;
    if (partsEnd == 0) return {desc, {text, length}, std::max(desc.skipped + length, 1u), true};
    trace_.partCursor = text;
    trace_.pendingParts = static_cast<int32_t>(partsEnd + 1);
    return TakePart();
  }

  // Of the word's skipped bytes each part takes its own, and the last one the rest.
  TracedToken TakePart() {
    char* const part = trace_.partCursor;
    const uint32_t length = std::strlen(part);
    trace_.partCursor += length + 1;
    trace_.pendingParts -= static_cast<int32_t>(length + 1);
    uint32_t skipped = trace_.savedToken.skipped;
    if (trace_.pendingParts > 0) {
      const PartBytes bytes = FindPart({part, length}, UnreadText(env_).substr(0, skipped + length));
      skipped = bytes.found ? bytes.end - length : 0;
    }
    trace_.savedToken.skipped -= skipped;
    return {trace_.savedToken, {part, CutToTermLength(part, length, env_, nullptr)}, skipped + length, true};
  }

  ZKS_LEXTRACE& trace_;
  ZKS_LEXENV env_;
};

}  // namespace
}  // namespace qmv

int ZKF_LexicalPointTrace(ZKS_LEXTRACE* trace) {
  qmv::Tracer(*trace).Run();
  return 1;
}
