/*
 * Turns document content into output text and writes hit-mark tags into the input around the text
 * of a hit. A piece is folded first, then a mark may open before it, then it is put out, and last
 * its source bytes are skipped. The filter state ties these steps together: whether the output
 * ends in a blank, whether a mark is open, and whether a placeholder is still owed.
 */
#include "document/xml/xml_text.h"

namespace qmv {
namespace {

// Folds white space as the mode at hand asks. Empty when the text vanishes.
std::string_view NormaliseText(const ZKS_XMLFilterState& state, std::string_view text) {
  // Folding works on single bytes: with "a", two spaces and "b", the second space finds
  // `afterBlank` set and vanishes. Longer text, such as a multibyte character, passes unchanged. A
  // line feed becomes a space only in row mode. The byte read below needs `text` not to be empty.
  const uint32_t mode = state.Mode();
  if (mode == kCDataDropped) return {};
  if (mode == kCDataVerbatim || text.size() > 1) return text;
  const bool isBlank = text[0] == ' ' || text[0] == '\t' || (text[0] == '\n' && mode == kCDataRow);
  return !isBlank ? text : state.afterBlank ? "" : " ";
}

void PutText(ZKS_XMLFilterState& state, std::string_view text) {
  if (text.empty()) return;
  // A line feed counts as a blank here, so a space after it is dropped too.
  state.afterBlank = text == " " || text == "\n";
  state.afterSegmentBreak = false;
  text.size() == 1 && !IsHighByte(static_cast<uint8_t>(text[0])) ? state.text.PutByte(text[0]) : state.text.Put(text);
}

std::string Attribute(std::string_view name, int64_t value) {
  return " " + std::string(name) + "=\"" + std::to_string(value) + "\"";
}

std::string HitAttributes(const ZKS_XMLFilterState& state) {
  std::string attributes = Attribute("ID", static_cast<int64_t>(state.hits->done) + 1);
  if (!state.context.options.segmentMark.empty()) attributes += Attribute("SEG", state.segmentCount);
  if (state.MarksSentences()) attributes += Attribute("SEN", state.sentenceCount);
  return attributes;
}

void OpenMark(ZKS_XMLFilterState& state, const std::string& attributes) {
  state.input.Insert("<" + state.context.options.hitShowMark + attributes + ">");
  state.isMarkOpen = true;
}

// Before `text` is produced: opens the mark of a hit that begins here, or of one that markup has interrupted.
void BeginXMLHitMark(ZKS_XMLFilterState& state, std::string_view text) {
  const bool begins = state.hits->Begin(state.text.offset, state.input);
  // White space does not reopen an interrupted mark; the next visible character does.
  const bool resumes = state.hits->isOpen && !state.isMarkOpen && !IsAsciiSpace(text[0]);
  if (!state.hits->Rewrites() || !(begins || resumes)) return;
  if (state.Mode() == kCDataMarked) {
    // Only the first piece of a hit carries the ID; resumed pieces get a bare tag.
    OpenMark(state, begins ? HitAttributes(state) : "");
  } else {
    state.owesPlaceholder = true;
  }
}

}  // namespace

void TakeXMLText(ZKS_XMLFilterState& state, size_t length, std::string_view text) {
  text = NormaliseText(state, text);
  // Must precede PutText, because the hit is looked up at the offset where this text will start.
  if (state.hits && !text.empty()) BeginXMLHitMark(state, text);
  PutText(state, text);
  state.input.Skip(length);
}

void PutXMLLayout(ZKS_XMLFilterState& state, std::string_view bytes) {
  for (const char& byte : bytes) PutText(state, NormaliseText(state, {&byte, 1}));
}

void EndXMLHitMark(ZKS_XMLFilterState& state) {
  if (state.hits && state.hits->End(state.text.offset, state.input)) SuspendXMLHitMark(state);
}

void SuspendXMLHitMark(ZKS_XMLFilterState& state) {
  if (state.isMarkOpen) state.input.Insert("</" + state.context.options.hitShowMark + ">");
  state.isMarkOpen = false;
}

void WriteOwedPlaceholder(ZKS_XMLFilterState& state) {
  if (!state.owesPlaceholder) return;
  // However many hits the section held, one empty mark with ID -1 stands for them.
  OpenMark(state, Attribute("ID", -1));
  SuspendXMLHitMark(state);
  state.owesPlaceholder = false;
}

}  // namespace qmv
