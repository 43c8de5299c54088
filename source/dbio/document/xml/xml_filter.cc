// The input side of the XML filter. The elements that the parser instruction names become marks in the text:
//
//   SegmentMark   a blank line, at its start and at its end
//   SentenceMark  '!' BS at its end; the text then begins with ESC '!' BS, which tells that only these end sentences
//   NewLineMark   a line feed, outside segments; the document's own line feeds become blanks

#include "document/xml/xml_filter.h"

#include <algorithm>

#include "document/markup/char_reference.h"
#include "document/xml/xml_text.h"

namespace qmv {
namespace {

constexpr size_t kMaxTagName = 120;
constexpr size_t kMaxEntityName = 60;
constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";
constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kSentencesAreMarked = "\x1B!\b";
constexpr std::string_view kSentenceEnd = "!\b";

// Peek is tested first: it shows that more than `distance` bytes lie ahead, which substr(distance)
// needs. The distance lets PeekTag test bytes that are not taken yet.
[[nodiscard]] bool AtCDataClose(ZKS_XMLFilterState& state, size_t distance = 0) {
  return state.cdata != CDataState::kOutside && state.input.Peek(distance) == kCDataClose[0] &&
         state.input.Ahead(distance + kCDataClose.size()).substr(distance) == kCDataClose;
}

// The `read` for markup. Markup inside a CDATA section ends with the section at the latest.
auto MarkupReader(ZKS_XMLFilterState& state) {
  // The -1 ends the markup with "]]>" still untaken, so the main loop finds it and CloseCData
  // leaves the section.
  return [&state] { return AtCDataClose(state) ? -1 : state.input.Take(); };
}

// --- Text ---

[[nodiscard]] bool LineBreaksAsBlanks(const ZKS_XMLFilterState& state) {
  return (state.inSegment || !state.context.options.newLineMark.empty()) && !state.MarkupIsText();
}

void HandleCharacter(ZKS_XMLFilterState& state) {
  DocumentInput& input = state.input;
  const int first = input.Peek();
  if (first == '\r') return input.Skip(1);
  if (first == '\n' && LineBreaksAsBlanks(state)) return TakeXMLText(state, 1, " ");
  const std::string_view character = input.PeekChar(state.context.charset);
  TakeXMLText(state, character.size(), character);
  // This '>' completes the end tag of a kept element, the last part of it to be kept.
  if (first == '>' && state.cdata == CDataState::kKeptEnding) state.cdata = CDataState::kInside;
}

// An unknown name stays as it is written.
void HandleXMLEntity(ZKS_XMLFilterState& state) {
  const FilterSettings& settings = state.settings;
  const std::string_view name = ReferenceNameAt(state.input.Ahead(1 + kMaxEntityName).substr(1));
  const std::optional<XMLEntity> entity = DecodeXMLEntity(state.context, settings.outputCharset,
                                                          settings.lexicalVersion >= kVersionExtendedReferences, name);
  // `consumed` counts from behind the '&', hence the 1. Otherwise HandleCharacter takes the '&'
  // alone, and the rest of the reference follows as ordinary characters.
  entity && !state.MarkupIsText() ? TakeXMLText(state, 1 + entity->consumed, entity->text) : HandleCharacter(state);
}

// --- Markup ---

// What follows a '<', before any of it is taken.
struct TagOpening {
  bool isEnd = false;
  std::string name;
  size_t length = 1;  // from the '<' through the name
};

// Only looks, because the tag may turn out to be text that HandleCharacter still has to take. For
// "<REC id" the name is "REC" and the length 4, which HandleXMLMarkup skips before FinishTag reads
// on. A name that reaches kMaxTagName is cut there, and its remainder is skipped with the rest of
// the tag.
TagOpening PeekTag(ZKS_XMLFilterState& state) {
  DocumentInput& input = state.input;
  TagOpening tag = {.isEnd = input.Peek(1) == '/'};
  if (tag.isEnd) tag.length = input.PeekPastBlanks(std::strlen("</"));
  const auto peekOn = [&] { return input.Peek(tag.length) < 0 ? -1 : input.Peek(tag.length++); };
  while (tag.name.size() < kMaxTagName && !AtCDataClose(state, tag.length)) {
    const int byte = input.Peek(tag.length);
    if (byte < 0 || byte == '>' || byte == '/' || IsAsciiSpace(byte)) break;
    (void)AppendWholeChar(tag.name, peekOn(), state.context.charset, peekOn);  // The next look sees an end.
  }
  return tag;
}

// Matches whole entries: in "PRE,,CODE" the name "CODE" is found once the empty entry is stepped
// over, while "COD" is not. An empty name matches nothing.
[[nodiscard]] bool IsInNameList(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const size_t length = std::min(list.find_first_of(";,"), list.size());
    if (length > 0 && list.substr(0, length) == name) return true;
    list.remove_prefix(std::min(length + 1, list.size()));
  }
  return false;
}

// Runs for markup inside CDATA. An end tag leads to kKeptEnding rather than straight to kInside,
// so that the tag itself is still kept up to the '>' that HandleCharacter meets, or up to another
// '<' if that comes first. No depth is counted: the end tag of any listed element ends the
// keeping.
void FollowKeptElements(ZKS_XMLFilterState& state, const TagOpening& tag) {
  if (state.cdata == CDataState::kKeptEnding) state.cdata = CDataState::kInside;
  if (!IsInNameList(state.context.options.keepCData, tag.name)) return;
  if (!tag.isEnd) {
    state.cdata = CDataState::kKept;
  } else if (state.cdata == CDataState::kKept) {
    state.cdata = CDataState::kKeptEnding;
  }
}

// The caller passes no empty name, so a mark option left empty matches no tag.
void ApplyMarks(ZKS_XMLFilterState& state, const TagOpening& tag) {
  const ZKS_XMLParserOptions& options = state.context.options;
  if (tag.name == options.newLineMark && !state.inSegment) {
    PutXMLLayout(state, "\n");
  } else if (tag.name == options.sentenceMark && tag.isEnd && state.MarksSentences()) {
    PutXMLLayout(state, kSentenceEnd);
    ++state.sentenceCount;
  } else if (tag.name == options.segmentMark) {
    // The segment state and the count change even when no break is written. `afterSegmentBreak`
    // lets "</S><S>" give one blank line instead of two when S is the segment mark.
    state.inSegment = !tag.isEnd;
    state.segmentCount += tag.isEnd;
    if (state.afterSegmentBreak || state.Mode() == kCDataDropped) return;
    PutXMLLayout(state, "\n\n");
    state.afterSegmentBreak = true;
  }
}

// Takes a tag from behind its name, and tells the listener.
[[nodiscard]] bool FinishTag(ZKS_XMLFilterState& state, const TagOpening& tag) {
  const MarkupListener* listener = tag.name.empty() ? nullptr : state.settings.listener;
  bool wantsAttributes = false;
  bool isHeard = !listener || tag.isEnd || listener->onElementStart(tag.name, state.text.offset, wantsAttributes);

  bool isEmpty = false;
  const auto read = [&, readMarkup = MarkupReader(state)] {
    const int byte = readMarkup();
    // Remembers whether the last byte before the '>', white space aside, was a '/'. "<br/>" is
    // empty, but in <a b="x/"> the quote behind the slash clears the flag.
    if (byte != '>' && !IsAsciiSpace(byte)) isEmpty = byte == '/';
    return byte;
  };
  const auto take = [&](std::string_view name, std::string_view value) {
    // This runs only when the listener has asked for attributes, so `listener` is not null. After
    // a refusal no more attributes are reported, yet the tag is still read to its end.
    isHeard = isHeard && (value.empty() || listener->onAttribute(name, value));
  };
  int byte = read();
  if (wantsAttributes) byte = ReadAttributes(byte, state.context.charset, {}, read, take);
  SkipToTagEnd(byte, state.context.charset, read);
  return isHeard && (!listener || !(tag.isEnd || isEmpty) || listener->onElementEnd(tag.name, state.text.offset));
}

[[nodiscard]] bool HandleXMLMarkup(ZKS_XMLFilterState& state) {
  DocumentInput& input = state.input;
  SuspendXMLHitMark(state);
  if (state.cdata == CDataState::kOutside && input.LooksAt(kCDataOpen)) {
    input.Skip(kCDataOpen.size());
    state.cdata = CDataState::kInside;
    return true;
  }

  const TagOpening tag = PeekTag(state);
  // This comes before MarkupIsText is asked, so the start tag of a kept element is judged by the
  // state it brings about.
  if (state.cdata != CDataState::kOutside) FollowKeptElements(state, tag);
  if (state.MarkupIsText()) {
    HandleCharacter(state);
  } else if (input.LooksAt(kCommentOpen)) {
    input.Skip(kCommentOpen.size());
    const auto read = MarkupReader(state);
    // A comment left open runs to the end of the input.
    (void)SkipToDoubledEnd(read(), '-', std::strlen("--"), state.context.charset, read);
  } else {
    if (!tag.name.empty()) ApplyMarks(state, tag);
    input.Skip(tag.length);
    return FinishTag(state, tag);
  }
  return true;
}

void CloseCData(ZKS_XMLFilterState& state) {
  SuspendXMLHitMark(state);
  state.input.Skip(kCDataClose.size());
  // Whatever state the section was in ends here, so an element kept but left open does not reach
  // past it.
  state.cdata = CDataState::kOutside;
  WriteOwedPlaceholder(state);
}

// --- The run ---

void StartFilter(ZKS_XMLFilterState& state) {
  const ZKS_XMLParseCtx& context = state.context;
  // The translation is set up before kSentencesAreMarked is put, and the listener learns the
  // encoding before it hears of any element.
  state.text.TranslateFrom(context.charset, context.codePage);
  if (state.settings.listener) state.settings.listener->onEncoding(context.charset, context.codePage);
  state.input.Skip(context.contentOffset);
  if (state.MarksSentences()) state.text.Put(kSentencesAreMarked);
}

// Filters the whole input, or as much as it takes to find all the hits.
[[nodiscard]] bool FilterXMLStream(ZKS_XMLFilterState& state) {
  StartFilter(state);
  // Once the hits are exhausted the run may stop early, unless a placeholder is still owed.
  // Whichever handler runs must take at least one byte, or the loop would not end.
  while (!(state.hits && state.hits->IsExhausted() && !state.owesPlaceholder)) {
    const int byte = state.input.Peek();
    if (byte < 0) break;
    if (byte == '<') {
      if (!HandleXMLMarkup(state)) return false;
    } else if (byte == '&') {
      HandleXMLEntity(state);
    } else if (AtCDataClose(state)) {
      CloseCData(state);
    } else {
      HandleCharacter(state);
    }
    EndXMLHitMark(state);
  }
  // Peek is negative at the end and after a read error alike; this tells them apart.
  return !state.input.failed();
}

[[nodiscard]] bool WriteText(const ZKS_XMLParseCtx& context, DocumentSource source, const char* outputPath,
                             const FilterSettings& settings) {
  DocumentInput input;
  return input.Open(source) && WriteDocumentFile(outputPath, [&](ZKS_ByteIO& output) {
           ZKS_XMLFilterState state = {context, input, settings};
           state.text.output = &output;
           return FilterXMLStream(state);
         });
}

}  // namespace

[[nodiscard]] bool FilterXMLFile(DocumentSource source, const char* outputPath, const FilterSettings& settings) {
  const XMLParseCtxPtr context = OpenXMLFilterCtx(source);
  return context && WriteText(*context, source, outputPath, settings);
}

[[nodiscard]] int32_t HighlightXMLHits(const char* path, int flags, uint32_t outputCharset, uint16_t lexicalVersion,
                                       ZKF_HitLocator locator, void* context) {
  if (!AsksForHits(flags, locator)) return 0;
  return Guarded(-1, [&] {
    const DocumentSource source = {path, true};
    const FilterSettings settings = {outputCharset, lexicalVersion};
    const XMLParseCtxPtr prolog = OpenXMLFilterCtx(source);
    if (!prolog) return -1;
    // The filter runs twice over one document: once to write the text, then in `trace` to follow
    // the hits. Both runs must share prolog and settings, or positions in the text would not fit
    // the second run.
    const auto filter = [&](const char* textPath) { return WriteText(*prolog, source, textPath, settings); };
    const auto trace = [&](DocumentInput& input, ZKS_HitMarkList& hits) {
      ZKS_XMLFilterState state = {.context = *prolog, .input = input, .settings = settings, .hits = &hits};
      return FilterXMLStream(state);
    };
    return HighlightHits(path, flags, locator, context, {filter, trace, !prolog->options.hitShowMark.empty()});
  });
}

}  // namespace qmv
