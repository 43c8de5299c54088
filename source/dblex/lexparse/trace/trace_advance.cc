// A token is walked in three stretches, any of which may be empty: before the hit, inside it, and after its own text.

#include "lexparse/trace/trace_advance.h"

#include "lexparse/position_rules.h"

namespace qmv {
namespace {

struct TokenWalk {
  ZKS_LEXTRACE& trace;
  std::string_view text;    // what is yet to be matched
  std::string_view source;  // what is yet to be passed

  // Passes one character, and returns its length if it is the text's next; else 0.
  uint32_t Step() {
    const std::string_view character = source.substr(0, Z_CharLength(source.data(), source.size(), trace.charset));
    source.remove_prefix(character.size());
    trace.offset += character.size();
    if (character[0] == '\n') {
      ++trace.line;
      trace.column = 0;
    } else if (character[0] != '\r') {
      trace.column += character.size();
    }
    if (!text.starts_with(character)) return 0;
    text.remove_prefix(character.size());
    const auto length = static_cast<uint32_t>(character.size());  // One character's bytes.
    if (TakesOwnPosition(length)) ++trace.position;
    return length;
  }

  [[nodiscard]] bool TakesOwnPosition(uint32_t characterLength) const { return characterLength > 1 && !trace.inWord; }

  void PassUpToHit() {
    while (!trace.hitReached && !source.empty()) {
      Step();
      NoteTarget(trace);
    }
  }

  // `isOneTerm`: the token is one term of the hit, rather than each of its characters.
  void PassHit(bool isOneTerm) {
    bool hasMatched = false;
    while (!text.empty() && !source.empty() && trace.hitTerms > 0) {
      if (trace.matchedBytes == 0) {
        trace.hitStartLine = trace.line;
        trace.hitStartColumn = trace.column;
        trace.hitStartOffset = trace.offset;
      }
      const uint32_t matched = Step();
      trace.matchedBytes += matched;
      hasMatched |= matched > 0;
      if (TakesOwnPosition(matched)) --trace.hitTerms;
    }
    if (hasMatched && isOneTerm) --trace.hitTerms;
    if (trace.hitTerms > 0) return;
    trace.hitTerms = 0;
    trace.hitEndLine = trace.line;
    trace.hitEndColumn = trace.column;
    trace.hitGap = static_cast<uint16_t>(trace.offset - trace.hitStartOffset - trace.matchedBytes);
  }

  void PassRest() {
    while (text.empty() && !source.empty()) Step();
  }
};

}  // namespace

void NoteTarget(ZKS_LEXTRACE& trace) {
  if (trace.position != trace.targetPosition || trace.sentence != trace.targetSentence ||
      trace.paragraph != trace.targetParagraph) {
    return;
  }
  trace.hitReached = 1;
  trace.matchedBytes = trace.hitGap = 0;
}

void TraceSkip(ZKS_LEXTRACE& trace, std::string_view source) { TokenWalk{trace, {}, source}.PassRest(); }

uint32_t TraceAdvance(ZKS_LEXTRACE& trace, std::string_view text, std::string_view source) {
  source = source.substr(0, source.find('\0'));
  TokenWalk walk = {trace, text, source};
  walk.PassUpToHit();
  if (trace.hitReached) walk.PassHit(trace.inWord || text.empty() || !IsMultibyteLead(text[0], trace.charset));
  walk.PassRest();
  return static_cast<uint32_t>(source.size() - walk.source.size());  // `source` lies in the unread text.
}

}  // namespace qmv
