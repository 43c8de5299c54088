// Raw records in XML: the children of the document element are the records, and theirs are the columns.
//
//   <ZUN><REC ID="7" SC="1" UG="staff" PWD="word"><TITLE>text</TITLE> ... </REC> ... </ZUN>
//
// In a value, entities are decoded, comments and the markers of CDATA sections are removed, and the NewLineMark element
// becomes a line feed. All other markup stays, for the filter that will index the value.

#include <zunkit/charset.h>

#include <algorithm>
#include <optional>

#include "document/xml/xml_prolog.h"
#include "foundation/errors.h"
#include "kit/ascii.h"
#include "kit/failure.h"
#include "raw/attach_values.h"
#include "raw/column_controls.h"
#include "raw/formats/formats.h"
#include "raw/record_head.h"

namespace qmv {
namespace {

constexpr size_t kMaxEntityName = 126;

struct XMLRecordReader {
  ZKS_RAWDesc& raw;
  ZKS_XMLParseCtx& context;
  ZKS_XMLInput input;
};

// --- Markup ---

// The name of a start, end or empty tag is left in the context's token.
enum class Markup { kBad, kComment, kCData, kStartTag, kEmptyTag, kEndTag, kOverlongTag };

// The kind of the tag whose name is `token` and whose end has been read. The name loses the '/' that tells the kind.
Markup TagKind(std::string& token, TagEnd end) {
  if (token.starts_with('/')) {
    token.erase(0, 1);
    return Markup::kEndTag;
  }
  if (!token.ends_with('/')) return end == TagEnd::kEmpty ? Markup::kEmptyTag : Markup::kStartTag;
  token.pop_back();
  return Markup::kEmptyTag;
}

// Reads an opened comment or CDATA section with `pass`, which is false when the input ends inside it. The first of its
// kind to run to the end of the file tells where every later one does: as a '<' is no part of any character, the
// bytes behind a later one's opening are read as the first read them. A later one is passed at once, so that a file
// whose damaged records each open one is read once, and not to its end for each of them.
template <typename Pass>
[[nodiscard]] bool PassOpenItem(ZKS_XMLInput& input, ZKS_XMLParseCtx::OpenToEnd& known, Pass&& pass) {
  const uint64_t from = XMLInputOffset(input);
  if (from >= known.from) {
    (void)SeekXMLInput(input, known.end);  // A seek that fails leaves the file's error.
    return false;
  }
  if (pass()) return true;
  if (XMLInputAtEnd(input)) known = {from, XMLInputOffset(input)};
  return false;
}

// Skips a comment whose opening token, and the byte after it, have been read.
[[nodiscard]] bool SkipRecordComment(XMLRecordReader& reader, std::string_view token, int next) {
  ZKS_XMLInput& input = reader.input;
  return PassOpenItem(input, reader.context.commentToEnd, [&] { return SkipXMLComment(input, token, next); }) ||
         FailBadXML(input);
}

// Skips through the '>' of a tag, from `byte` on. XML has no '<' inside a tag but in a processing instruction: one
// there begins the next markup, the tag having lost its '>', and is left to be read then.
[[nodiscard]] TagEnd SkipRecordTag(ZKS_XMLInput& input, std::string_view token, int byte) {
  if (token.starts_with('?')) return SkipXMLTag(input, byte);
  if (byte == '<') {
    if (SeekXMLInput(input, XMLInputOffset(input) - 1)) FailBadXML(input);
    return TagEnd::kCut;
  }
  const auto readBeforeMarkup = [&input] { return PeekXMLChar(input) == '<' ? -1 : ReadXMLChar(input); };
  const TagEnd end = SkipToTagEnd(byte, input.charset, readBeforeMarkup);
  if (end == TagEnd::kCut) FailBadXML(input);
  return end;
}

// Reads what follows a '<', from the byte `first` on: a whole tag or comment, or the opening of a CDATA section.
Markup ReadMarkup(XMLRecordReader& reader, int first = ' ') {
  ZKS_XMLInput& input = reader.input;
  std::string& token = reader.context.token;
  int next = ReadXMLToken(input, token, kMaxXMLName, first);
  if (next == kXMLTokenTooLong) return SkipXMLTag(input, ' ') == TagEnd::kCut ? Markup::kBad : Markup::kOverlongTag;
  if (next < 0) return Markup::kBad;
  if (IsXMLComment(token)) return SkipRecordComment(reader, token, next) ? Markup::kComment : Markup::kBad;
  if (next == '[' && token == "!") {
    next = ReadCDataOpen(input);
    if (input.inCData) return Markup::kCData;
  }

  const TagEnd end = SkipRecordTag(input, token, next);
  return end == TagEnd::kCut ? Markup::kBad : TagKind(token, end);
}

// Reads through the end of a CDATA section that has been opened, or of the input.
void ReadCDataSection(XMLRecordReader& reader) {
  ZKS_XMLInput& input = reader.input;
  if (!input.inCData) return;
  (void)PassOpenItem(input, reader.context.cdataToEnd, [&input] {
    while (input.inCData) {
      const int byte = ReadXMLChar(input);
      if (byte < 0 || (byte == ']' ? CheckCDataClose(input) < 0 : !ReadMultibyteTail(input, byte))) return false;
    }
    return true;
  });
}

// Only white space may follow the document element.
[[nodiscard]] bool ReadDocumentEnd(ZKS_XMLInput& input) {
  return (SkipXMLSpace(input) < 0 && XMLInputAtEnd(input)) || FailBadXML(input);
}

// --- The record's head ---

[[nodiscard]] bool SetRecordGroup(XMLRecordReader& reader, const std::string& group) {
  char name[ConvertedRoom(kMaxXMLName)];
  SetFieldText(name, group);
  const uint32_t codePage = reader.context.codePage;
  const uint32_t charset = reader.raw.dbCharset;
  if (codePage && charset && Z_ChangeCharsub(name, codePage, charset, sizeof name, 0) < 0) return false;
  return ZKF_GetRawGroupCrypt(&reader.raw, name);
}

[[nodiscard]] bool SetHeadField(XMLRecordReader& reader, HeadField field, const std::string& value) {
  ZKS_RawRecordData& record = *reader.raw.record;
  const auto setNumber = [&](uint32_t& target) {
    const std::optional<uint32_t> number = WholeNumber(value);
    target = number.value_or(target);
    return number || Fail(kErrBadXML);
  };
  switch (field) {
    case HeadField::kDocumentNumber: return setNumber(record.documentNumber);
    case HeadField::kSecurityCode: return setNumber(record.securityCode);
    case HeadField::kGroup: return SetRecordGroup(reader, value);
    case HeadField::kPassword: SetFieldText(record.password, value); break;
    case HeadField::kNone: break;
  }
  return true;
}

// Reads a token, and after it one of the bytes `closers`.
[[nodiscard]] bool ReadTokenBefore(XMLRecordReader& reader, std::string_view closers, int first = ' ') {
  int next = ReadXMLToken(reader.input, reader.context.token, kMaxXMLName, first);
  if (next < 0) return false;
  next = SkipXMLSpace(reader.input, next);
  return (next >= 0 && closers.find(static_cast<char>(next)) != closers.npos) || FailBadXML(reader.input);
}

// Reads through the '>' of the record's start tag. Only the default elements give their attributes a meaning.
[[nodiscard]] bool ReadRecordAttrs(XMLRecordReader& reader) {
  ZKS_XMLInput& input = reader.input;
  const XMLDocumentType& type = reader.context.type;
  const bool hasHead = type.documentElement == kDefaultDocumentElement && type.recordElement == kDefaultRecordElement;
  for (int byte; (byte = SkipXMLSpace(input)) != '>';) {
    if (!ReadTokenBefore(reader, "=", byte)) return false;
    const HeadField field = hasHead ? HeadFieldNamed(reader.context.token) : HeadField::kNone;
    const int quote = SkipXMLSpace(input);
    if (quote != '"' && quote != '\'') return FailBadXML(input);
    if (!ReadTokenBefore(reader, "\"'") || !SetHeadField(reader, field, reader.context.token)) return false;
  }
  IgnoreRecordCryptIfAsked(reader.raw);
  return true;
}

// --- Columns ---

enum class [[nodiscard]] ColumnEnd{kFailed, kColumn, kRecord};

// After an '&'. Returns the first byte that is no part of the reference.
[[nodiscard]] int ReadEntity(XMLRecordReader& reader) {
  ZKS_XMLParseCtx& context = reader.context;
  const size_t mark = context.capture.size() - 1;
  const int next = ReadEntityName(reader.input, context.token, kMaxEntityName);
  if (next != ';') return next;
  context.token += ';';
  if (const auto entity = DecodeXMLEntity(context, reader.raw.dbCharset, true, context.token))
    context.capture.replace(mark, std::string::npos, entity->text);
  return ReadXMLChar(reader.input);
}

// What the record has room for while its size is checked. A capture fails at that size, but may hold a little more:
// markup that it drops again, such as the close of a CDATA section or an entity, must not make a value that fits fail.
size_t CaptureRoom(const ZKS_RAWDesc& raw) {
  constexpr size_t kMarkupSlack = 4096;
  return raw.checksSize ? size_t{raw.recordSizeLimit - raw.recordSize} + kMarkupSlack : SIZE_MAX;
}

// Whether the value being captured still leaves the record within its size limit, but for the last `pending` bytes
// of the capture, which may yet turn out to be markup. Its bytes count once it is whole; a value that the capture has
// lost bytes of is too large.
[[nodiscard]] bool CaptureFits(XMLRecordReader& reader, size_t pending = 0) {
  const ZKS_RAWDesc& raw = reader.raw;
  const size_t captured = reader.context.capture.size();
  const uint64_t size = captured - std::min(captured, pending);
  if (!raw.checksSize || (!reader.input.captureCut && raw.recordSize + size < raw.recordSizeLimit)) return true;
  return CountRecordBytes(reader.raw, std::max<uint64_t>(size, raw.recordSizeLimit - raw.recordSize));
}

// After a '<' inside a value. No result: the value goes on.
[[nodiscard]] std::optional<ColumnEnd> ReadInnerMarkup(XMLRecordReader& reader) {
  ZKS_XMLParseCtx& context = reader.context;
  const std::string& name = context.token;
  const size_t mark = context.capture.size() - 1;
  // Markup that leaves the value takes along whatever of it the capture lost.
  const auto dropMarkup = [&](std::string_view replacement = {}) {
    context.capture.replace(mark, std::string::npos, replacement);
    reader.input.captureCut = false;
  };
  const auto endWith = [&](ColumnEnd end) {
    dropMarkup();
    return end;
  };
  switch (ReadMarkup(reader)) {
    case Markup::kBad: return ColumnEnd::kFailed;
    case Markup::kOverlongTag: break;
    case Markup::kComment: dropMarkup(); break;
    case Markup::kCData:
      context.capture.resize(mark);
      ReadCDataSection(reader);
      // One left open to the end of the input has lost its close, and may have taken in records.
      if (!reader.input.inCData) break;
      FailBadXML(reader.input);
      return ColumnEnd::kFailed;
    case Markup::kEmptyTag:
      if (name == context.options.newLineMark) dropMarkup("\n");
      break;
    case Markup::kStartTag:
      // A nested column, or a record begun inside this one, which has lost its end tag.
      if (name != context.columnName && name != context.type.recordElement) break;
      Fail(kErrBadXML);
      return ColumnEnd::kFailed;
    case Markup::kEndTag:
      if (name == context.columnName) return endWith(ColumnEnd::kColumn);
      if (name == context.type.recordElement) return endWith(ColumnEnd::kRecord);
      if (name != context.type.documentElement) break;
      return endWith(ReadDocumentEnd(reader.input) ? ColumnEnd::kRecord : ColumnEnd::kFailed);
  }
  return std::nullopt;
}

// Leaves the value in the context's capture.
ColumnEnd CaptureValue(XMLRecordReader& reader) {
  ZKS_XMLInput& input = reader.input;
  for (int byte = ReadXMLChar(input); byte >= 0;) {
    if (!CaptureFits(reader, 1)) return ColumnEnd::kFailed;
    if (byte == '&') {
      byte = ReadEntity(reader);
      continue;
    }
    if (byte != '<') {
      (void)ReadMultibyteTail(input, byte);  // The next read sees the end.
    } else if (const std::optional<ColumnEnd> end = ReadInnerMarkup(reader)) {
      return *end;
    }
    byte = ReadXMLChar(input);
  }
  return XMLInputAtEnd(input) ? ColumnEnd::kColumn : ColumnEnd::kFailed;
}

[[nodiscard]] bool RecodeFromCodePage(std::string& text, uint32_t codePage, uint32_t charset) {
  std::string recoded;
  recoded.reserve(text.size());
  for (const char byte : text) {
    char character[kCharBufferSize];
    if (static_cast<uint8_t>(byte) < 0x80) {
      recoded += byte;
    } else if (Z_TranslateCharsub(byte, codePage, character, charset, kConvertSubstitute)) {
      recoded += character;
    } else {
      return Fail(kErrUntranslatable);
    }
  }
  text.swap(recoded);
  return true;
}

[[nodiscard]] bool FinishXMLColumn(ZKS_XMLParseCtx& context, ZKS_RAWDesc& raw) {
  if (context.codePage && raw.dbCharset && !RecodeFromCodePage(context.capture, context.codePage, raw.dbCharset))
    return false;
  if (context.columnName.size() >= kRawNameSize) return Fail(kErrNoSuchColumn, context.columnName);
  if (context.capture.empty() && !raw.keepEmpty) return true;
  return CountRecordBytes(raw, context.capture.size()) &&
         AttachInputValue(raw, MakeRawText(context.columnName, context.capture));
}

// After the start tag, whose name is the context's token.
ColumnEnd ReadColumnElement(XMLRecordReader& reader) {
  ZKS_XMLParseCtx& context = reader.context;
  context.columnName = context.token;
  context.capture.clear();
  ZKS_XMLInput& input = reader.input;
  input.capture = &context.capture;
  input.captureLimit = CaptureRoom(reader.raw);
  input.captureCut = false;
  const ColumnEnd end = CaptureValue(reader);
  const bool isWhole = end != ColumnEnd::kFailed && CaptureFits(reader);
  input.capture = nullptr;
  input.captureLimit = SIZE_MAX;
  return isWhole && FinishXMLColumn(context, reader.raw) ? end : ColumnEnd::kFailed;
}

// --- Records ---

// A record that the input's end cuts short keeps the columns read so far.
[[nodiscard]] bool ReadColumns(XMLRecordReader& reader) {
  ZKS_XMLInput& input = reader.input;
  const ZKS_XMLParseCtx& context = reader.context;
  for (int byte; (byte = SkipXMLSpace(input)) >= 0;) {
    if (byte != '<') return FailBadXML(input);
    switch (ReadMarkup(reader)) {
      case Markup::kBad:
      case Markup::kOverlongTag: return false;
      case Markup::kCData: return FailBadXML(input);
      case Markup::kComment:
      case Markup::kEmptyTag: break;
      case Markup::kEndTag:
        if (context.token == context.type.recordElement) return true;
        return context.token == context.type.documentElement ? ReadDocumentEnd(input) : FailBadXML(input);
      case Markup::kStartTag:
        if (const ColumnEnd end = ReadColumnElement(reader); end != ColumnEnd::kColumn)
          return end == ColumnEnd::kRecord;
    }
  }
  return XMLInputAtEnd(input);
}

// After the record element's name, which `next` follows: its attributes, then its columns.
[[nodiscard]] bool ReadRecordBody(XMLRecordReader& reader, int next) {
  if (next != '>' && !(IsAsciiSpace(next) ? ReadRecordAttrs(reader) : FailBadXML(reader.input))) return false;
  return ReadColumns(reader);
}

// Besides records and comments, the document element holds only its own end tag, whose name is in the token.
[[nodiscard]] bool ReadDocumentClose(XMLRecordReader& reader, int next) {
  ZKS_XMLInput& input = reader.input;
  const bool endsDocument =
      reader.context.token == '/' + reader.context.type.documentElement && SkipXMLSpace(input, next) == '>';
  return endsDocument ? ReadDocumentEnd(input) : FailBadXML(input);
}

[[nodiscard]] bool ReadRecordElement(XMLRecordReader& reader) {
  ZKS_XMLInput& input = reader.input;
  std::string& token = reader.context.token;
  for (int byte; (byte = SkipXMLSpace(input)) >= 0;) {
    if (byte != '<') return FailBadXML(input);
    const int next = ReadXMLToken(input, token, kMaxXMLName);
    if (next < 0) return false;
    if (!IsXMLComment(token)) {
      return token == reader.context.type.recordElement ? ReadRecordBody(reader, next)
                                                        : ReadDocumentClose(reader, next);
    }
    if (!SkipRecordComment(reader, token, next)) return false;
  }
  return XMLInputAtEnd(input);
}

// Where a skip stands. The last two end it: past the record's end tag, or back before the tag of the next record.
enum class SkipPlace { kBeforeRecord, kInRecord, kInStrayText, kPastRecord, kAtNextRecord };

// What the skip has met is a start, empty or end tag of a record.
[[nodiscard]] bool IsRecordTag(const XMLRecordReader& reader, Markup markup) {
  const bool isTag = markup == Markup::kStartTag || markup == Markup::kEmptyTag || markup == Markup::kEndTag;
  return isTag && reader.context.token == reader.context.type.recordElement;
}

// Anything but a comment before a record is stray text, which ends at the next record's tag; a record ends at its
// own end tag, or, when it has lost that, before the next record's start tag.
[[nodiscard]] SkipPlace PlaceAfter(SkipPlace place, Markup markup, bool isRecordTag) {
  if (isRecordTag) {
    if (markup == Markup::kEndTag && place == SkipPlace::kInRecord) return SkipPlace::kPastRecord;
    if (markup != Markup::kEndTag && place == SkipPlace::kInStrayText) return SkipPlace::kAtNextRecord;
    if (markup == Markup::kStartTag)
      return place == SkipPlace::kInRecord ? SkipPlace::kAtNextRecord : SkipPlace::kInRecord;
  }
  return place == SkipPlace::kBeforeRecord && markup != Markup::kComment ? SkipPlace::kInStrayText : place;
}

// Reads the markup, or the character of text (kBad), that `byte` begins. None for a '<' that another '<' follows: that
// one, left in `byte`, begins the next item.
[[nodiscard]] std::optional<Markup> SkipXMLItem(XMLRecordReader& reader, int& byte) {
  ZKS_XMLInput& input = reader.input;
  if (byte != '<') {
    (void)ReadMultibyteTail(input, byte);  // The next read sees the end.
    return Markup::kBad;
  }
  if (byte = SkipXMLSpace(input); byte == '<') return std::nullopt;
  const Markup markup = ReadMarkup(reader, byte);
  ReadCDataSection(reader);
  return markup;
}

// Whether the item just skipped ran to the end of the input: a comment or CDATA section that has lost its close, or a
// tag cut short.
[[nodiscard]] bool RanToEnd(const ZKS_XMLInput& input, std::optional<Markup> markup) {
  return markup && (*markup == Markup::kBad || input.inCData) && XMLInputAtEnd(input);
}

// Passes over what one read takes: a record through its end tag, or else all that stands before the next record. The
// bytes of an item that runs to the end of the input are passed over once more as text, so that the records in them
// are found.
[[nodiscard]] bool SkipXMLRecord(XMLRecordReader& reader) {
  ZKS_XMLInput& input = reader.input;
  SkipPlace place = SkipPlace::kBeforeRecord;
  bool isReread = false;
  for (int byte = SkipXMLSpace(input); byte >= 0;) {
    const uint64_t itemOffset = XMLInputOffset(input) - 1;
    std::optional<Markup> markup = SkipXMLItem(reader, byte);
    if (!isReread && RanToEnd(input, markup)) {
      isReread = true;
      input.inCData = false;
      if (!SeekXMLInput(input, itemOffset + 1)) return false;
      markup = Markup::kBad;
    }
    place = PlaceAfter(place, markup.value_or(Markup::kBad), markup && IsRecordTag(reader, *markup));
    if (place == SkipPlace::kPastRecord) return true;
    if (place == SkipPlace::kAtNextRecord) return SeekXMLInput(input, itemOffset);
    if (markup) byte = SkipXMLSpace(input);
  }
  return XMLInputAtEnd(input);
}

// A failure may strike anywhere, even after the record's end tag, so that end is sought from the record's start.
void PassBadRecord(XMLRecordReader& reader, uint64_t start) {
  const ErrorLock keepCause;
  reader.input.inCData = false;
  if (SeekXMLInput(reader.input, start)) (void)SkipXMLRecord(reader);
}

}  // namespace

[[nodiscard]] bool StartXMLFile(ZKS_RAWDesc& raw) {
  EndXMLFile(raw);
  raw.xmlContext = OpenXMLRecordFile(raw.dataFile).release();
  if (!raw.xmlContext) return false;
  raw.recordOffset = Z_GetFileOffset(raw.dataFile);
  // Text in a code page is recoded as it is read.
  const uint32_t charset = raw.xmlContext->charset ? raw.xmlContext->charset : raw.dbCharset;
  return raw.inputCharset == kCharsetNone || raw.inputCharset == charset || ChangeRawInputCharset(raw, charset);
}

[[nodiscard]] bool ReadXMLRecord(ZKS_RAWDesc& raw, bool skip) {
  ZKS_XMLParseCtx& context = *raw.xmlContext;
  XMLRecordReader reader = {
      raw,
      context,
      {.file = raw.dataFile, .charset = context.charset, .dropsLineEnds = !context.options.newLineMark.empty()}};
  const uint64_t start = Z_GetFileOffset(raw.dataFile);
  const bool succeeded = skip ? SkipXMLRecord(reader) : ReadRecordElement(reader);
  if (Z_FileError(raw.dataFile)) return false;
  if (!succeeded && !skip) PassBadRecord(reader, start);
  if (!SettleXMLInput(reader.input)) return false;
  raw.recordOffset = Z_GetFileOffset(raw.dataFile);
  return succeeded;
}

void EndXMLFile(ZKS_RAWDesc& raw) { const XMLParseCtxPtr context(std::exchange(raw.xmlContext, nullptr)); }

}  // namespace qmv
