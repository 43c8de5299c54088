// The output side of the XML filter: white space folded into the text, and hit marks written into the document.
#pragma once

#include <string_view>

#include "document/markup/document_input.h"
#include "document/markup/filter_settings.h"
#include "document/markup/hits.h"
#include "document/markup/text_writer.h"
#include "document/xml/xml_prolog.h"

namespace qmv {

enum class CDataState {
  kOutside,
  kInside,
  kKept,        // inside an element that KeepCData names
  kKeptEnding,  // inside that element's end tag
};

// The state of one run over a document.
struct ZKS_XMLFilterState {
  const ZKS_XMLParseCtx& context;
  DocumentInput& input;
  const FilterSettings& settings;
  TextWriter text = {.outputCharset = settings.outputCharset};
  ZKS_HitMarkList* hits = nullptr;

  CDataState cdata = CDataState::kOutside;
  bool afterBlank = true;  // the text is empty, or ends in a blank or a line feed
  bool afterSegmentBreak = false;
  bool inSegment = false;
  uint32_t segmentCount = 0;
  uint32_t sentenceCount = 0;
  bool isMarkOpen = false;
  bool owesPlaceholder = false;  // for a hit in a CDATA section that takes no marks

  [[nodiscard]] bool MarksSentences() const {
    return settings.lexicalVersion >= kVersionSentenceMarks && !context.options.sentenceMark.empty();
  }
  // How the content at hand is treated. Outside CDATA it is filtered and marked.
  uint32_t Mode() const {
    if (cdata == CDataState::kOutside) return kCDataMarked;
    return cdata == CDataState::kInside ? context.options.filterCData : uint32_t{kCDataRow};
  }
  [[nodiscard]] bool MarkupIsText() const { return Mode() == kCDataVerbatim || Mode() == kCDataRow; }
};

// Takes `length` bytes of the input, which stand for `text`: one character, or what a reference decodes to.
void TakeXMLText(ZKS_XMLFilterState& state, size_t length, std::string_view text);

// Text that markup stands for. No hit begins in it.
void PutXMLLayout(ZKS_XMLFilterState& state, std::string_view bytes);

// Closes the open hit if its text is complete.
void EndXMLHitMark(ZKS_XMLFilterState& state);
// Before markup: a hit's mark must not straddle it, and is opened again by the text that follows.
void SuspendXMLHitMark(ZKS_XMLFilterState& state);
// After a CDATA section.
void WriteOwedPlaceholder(ZKS_XMLFilterState& state);

}  // namespace qmv
