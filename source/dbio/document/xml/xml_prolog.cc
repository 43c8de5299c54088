#include "document/xml/xml_prolog.h"

#include <zunkit/path.h>

#include "document/markup/char_reference.h"

namespace qmv {
namespace {

constexpr size_t kMaxPrologToken = 387;
// A value is read to one character more than any option takes, so that one too long is seen to be.
constexpr AttributeSyntax kInstructionSyntax = {.maxValue = kMaxKeepCData + kCharBufferSize};

// Where the reading of the prolog stopped.
enum class [[nodiscard]] PrologEnd{
    kFailed,
    kBeforeRoot,  // after the DOCTYPE declaration, or at the end of the input
    kInRoot,      // after the document element's start tag
    kElsewhere,   // at something that no raw-record file may have there
};

void ApplyXMLDeclAttr(ZKS_XMLParseCtx& context, ZKS_XMLInput& input, std::string_view name, std::string_view value) {
  if (name != "encoding") return;
  context.codePage = Z_RecogniseCharsub(std::string(value).c_str(), &context.charset);
  input.charset = context.charset;
}

[[nodiscard]] std::optional<uint32_t> CDataModeNamed(std::string_view word) {
  const auto isWord = [&](std::string_view candidate) { return EqualsNoCase(word, candidate); };
  if (isWord("true") || isWord("on") || isWord("1")) return kCDataFiltered;
  if (isWord("false") || isWord("off") || isWord("0")) return kCDataVerbatim;
  const auto* name = std::ranges::find_if(kCDataModeNames, isWord);
  if (name == std::end(kCDataModeNames)) return std::nullopt;
  return name - kCDataModeNames;
}

void ApplyParserOption(ZKS_XMLParserOptions& options, std::string_view name, std::string_view value) {
  if (EqualsNoCase(name, kFilterCDataOption)) options.filterCData = CDataModeNamed(value).value_or(options.filterCData);
  for (const XMLTextOption& option : kXMLTextOptions) {
    if (EqualsNoCase(name, option.name) && value.size() <= option.maxLength) options.*option.field = value;
  }
}

// The instruction began at `offset`; its token and the byte after it have been read. Of several parser instructions
// the first with an attribute counts.
[[nodiscard]] bool ReadProcessingInstruction(ZKS_XMLParseCtx& context, ZKS_XMLInput& input, std::string_view token,
                                             int byte, uint64_t offset) {
  const bool setsOptions = EqualsNoCase(token, kParserInstruction) && context.instructionLength == 0;
  bool hasAttributes = false;
  const auto apply = [&](std::string_view name, std::string_view value) {
    hasAttributes = true;
    if (value.ends_with('?')) value.remove_suffix(1);  // An unquoted value runs into the closing "?>".
    setsOptions ? ApplyParserOption(context.options, name, value) : ApplyXMLDeclAttr(context, input, name, value);
  };
  if (setsOptions || token == "?xml")
    byte = ReadAttributes(byte, input.charset, kInstructionSyntax, XMLReader(input), apply);
  if (SkipXMLTag(input, byte) == TagEnd::kCut) return false;

  context.contentOffset = context.prologEnd = XMLInputOffset(input);
  if (setsOptions && hasAttributes) {
    context.instructionOffset = offset;
    context.instructionLength = context.prologEnd - offset;
  }
  return true;
}

// Reads a byte-order mark, if there is one, and returns the first byte that is not white space in `byte`.
[[nodiscard]] bool ReadDocumentStart(ZKS_XMLParseCtx& context, ZKS_XMLInput& input, int& byte) {
  byte = ReadXMLChar(input);
  if (byte == static_cast<uint8_t>(kByteOrderMark[0])) {
    std::string signature;
    (void)AppendWholeChar(signature, byte, kCharsetUTF8, XMLReader(input));  // A cut signature is refused below.
    if (!StartsWithSignature(signature)) return FailBadXML(input);
    context.charset = input.charset = kCharsetUTF8;
    context.contentOffset = context.signatureLength = signature.size();
    byte = ReadXMLChar(input);
  } else if (byte >= 0 && byte != '<' && !IsAsciiSpace(byte)) {
    return FailBadXML(input);
  }
  byte = SkipXMLSpace(input, byte);
  return true;
}

// From behind the opening quote of the system literal through the declaration's '>'.
[[nodiscard]] bool ReadSystemDoctype(ZKS_XMLInput& input, int quote, XMLDocumentType& type) {
  std::string name;
  const int byte = ReadCharsUntil(ReadXMLChar(input), input.charset, name, size_t{kMaxPath} + kCharBufferSize,
                                  XMLReader(input), [&](int next) { return next == quote; });
  if (byte < 0) return FailBadXML(input);
  if (!ReadExternalDTD(input, name, type)) return false;
  const int next = SkipXMLSpace(input);
  return next == '[' ? ReadXMLDTD(input, type) : SkipXMLTag(input, next) != TagEnd::kCut;
}

// Reads the document element's name and the keyword that may follow it; `byte` becomes the byte after them.
[[nodiscard]] bool ReadDoctypeHead(ZKS_XMLParseCtx& context, ZKS_XMLInput& input, std::string& keyword, int& byte) {
  byte = ReadXMLToken(input, context.type.documentElement, kMaxXMLName, byte);
  if (byte < 0) return false;
  byte = SkipXMLSpace(input, byte);
  if (!IsAsciiLetter(byte)) return true;
  byte = ReadXMLToken(input, keyword, kMaxPrologToken, byte);
  if (byte < 0) return false;
  byte = SkipXMLSpace(input, byte);
  return true;
}

// Reads the declaration on from `byte` through its '>': whether it was read whole, or nothing for a declaration of
// another kind.
[[nodiscard]] std::optional<bool> ReadDoctypeBody(ZKS_XMLParseCtx& context, ZKS_XMLInput& input,
                                                  std::string_view keyword, int byte) {
  const bool isQuote = byte == '"' || byte == '\'';
  if (keyword == "SYSTEM" && isQuote) return ReadSystemDoctype(input, byte, context.type);
  if (keyword == "PUBLIC" && isQuote) return SkipXMLTag(input, byte) != TagEnd::kCut;
  if (keyword.empty() && byte == '[') return ReadXMLDTD(input, context.type);
  if (keyword.empty() && byte == '>') return true;
  return std::nullopt;
}

PrologEnd ReadDoctype(ZKS_XMLParseCtx& context, ZKS_XMLInput& input, int byte) {
  std::string keyword;
  if (!ReadDoctypeHead(context, input, keyword, byte)) return PrologEnd::kFailed;
  const std::optional<bool> isRead = ReadDoctypeBody(context, input, keyword, byte);
  if (!isRead) return PrologEnd::kElsewhere;
  context.contentOffset = XMLInputOffset(input);
  if (context.type.declaresNewLine && context.options.newLineMark.empty())
    context.options.newLineMark = kDefaultNewLineElement;
  return *isRead ? PrologEnd::kBeforeRoot : PrologEnd::kFailed;
}

// Reads the markup whose '<' has just been read, and where the prolog ends if it ends there.
[[nodiscard]] std::optional<PrologEnd> ReadPrologMarkup(ZKS_XMLParseCtx& context, ZKS_XMLInput& input,
                                                        std::string& token) {
  const uint64_t offset = XMLInputOffset(input) - 1;
  const int byte = ReadXMLToken(input, token, kMaxPrologToken);
  if (byte < 0) return PrologEnd::kFailed;
  if (token.starts_with('?')) {
    if (!ReadProcessingInstruction(context, input, token, byte, offset)) return PrologEnd::kFailed;
    return std::nullopt;
  }
  if (IsXMLComment(token)) {
    if (!SkipXMLComment(input, token, byte)) return PrologEnd::kFailed;
    return std::nullopt;
  }
  if (token == "!DOCTYPE") return ReadDoctype(context, input, byte);
  const bool isRoot = token == context.type.documentElement && SkipXMLSpace(input, byte) == '>';
  return isRoot ? PrologEnd::kInRoot : PrologEnd::kElsewhere;
}

PrologEnd ReadXMLProlog(ZKS_XMLParseCtx& context, ZKS_XMLInput& input) {
  int byte = 0;
  if (!ReadDocumentStart(context, input, byte)) return PrologEnd::kFailed;
  for (std::string token; byte == '<'; byte = SkipXMLSpace(input)) {
    if (const std::optional<PrologEnd> end = ReadPrologMarkup(context, input, token)) return *end;
  }
  return byte < 0 ? PrologEnd::kBeforeRoot : PrologEnd::kElsewhere;
}

// Reads past comments and through the document element's start tag.
[[nodiscard]] bool EnterRoot(ZKS_XMLInput& input, std::string_view root) {
  for (std::string token; SkipXMLSpace(input) == '<';) {
    const int byte = ReadXMLToken(input, token, kMaxPrologToken);
    if (byte < 0) return false;
    if (token == root) return SkipXMLTag(input, byte) != TagEnd::kCut;
    if (!IsXMLComment(token)) break;
    if (!SkipXMLComment(input, token, byte)) return false;
  }
  return FailBadXML(input);
}

}  // namespace

[[nodiscard]] XMLParseCtxPtr OpenXMLRecordFile(HZFILE file) {
  auto context = std::make_unique<ZKS_XMLParseCtx>();
  ZKS_XMLInput input = {.file = file};
  const PrologEnd end = ReadXMLProlog(*context, input);
  if (end == PrologEnd::kElsewhere) FailBadXML(input);
  if (end == PrologEnd::kInRoot || (end == PrologEnd::kBeforeRoot && EnterRoot(input, context->type.documentElement)))
    return SettleXMLInput(input) ? std::move(context) : nullptr;
  return nullptr;
}

[[nodiscard]] XMLParseCtxPtr OpenXMLFilterCtx(DocumentSource source) {
  DocumentInput document;
  if (!document.Open(source)) return nullptr;
  auto context = std::make_unique<ZKS_XMLParseCtx>();
  ZKS_XMLInput input = {.stream = &document.stream};
  if (ReadXMLProlog(*context, input) == PrologEnd::kFailed || XMLInputFailed(input)) return nullptr;
  return context;
}

[[nodiscard]] std::optional<XMLEntity> DecodeXMLEntity(const ZKS_XMLParseCtx& context, uint32_t fallbackCharset,
                                                       bool wantPairs, std::string_view name) {
  // The one predefined name that HTML 4.01 lacks.
  if (name == "apos;" || name == "apos") return XMLEntity{"'", name.size()};

  const CharReference reference = DecodeCharReference(name, wantPairs);
  if (reference.codePoint == 0 || (name.ends_with(';') && reference.consumed != name.size())) return std::nullopt;
  const uint32_t charset = context.charset || context.codePage ? context.charset : fallbackCharset;
  return XMLEntity{CharReferenceText(reference, charset, context.codePage), reference.consumed};
}

}  // namespace qmv
