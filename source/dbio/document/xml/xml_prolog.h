// What an XML document says before its content: its encoding, its document type, and the engine's own instruction
//
//   <?zun-parser SegmentMark="p" SentenceMark="s" NewLineMark="br" HitShowMark="hit" KeepCData="a;b"
//   FilterCData="yes"?>
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "document/markup/document_input.h"
#include "document/xml/xml_dtd.h"
#include "document/xml/xml_input.h"

namespace qmv {

// What the filter makes of a CDATA section. The numbers are those of the load option XML_FILTER_CDATA.
enum CDataMode : uint32_t {
  kCDataVerbatim = 0,  // "no": markup and white space are text as they stand
  kCDataFiltered = 1,  // "yes": like any other content
  kCDataMarked = 2,    // "hit": the same, and hits are marked inside
  kCDataRow = 3,       // "row": markup is text, white space is folded into one row
  kCDataDropped = 4,   // "any": no text at all
};

// The options of the parser instruction. An empty name is no name.
struct ZKS_XMLParserOptions {
  std::string segmentMark;
  std::string sentenceMark;
  std::string newLineMark;
  std::string hitShowMark;
  std::string keepCData;  // elements whose markup stays text inside CDATA, separated by ';' or ','
  uint32_t filterCData = kCDataVerbatim;
};

struct XMLTextOption {
  std::string_view name;
  std::string ZKS_XMLParserOptions::*field;
  size_t maxLength;
};

constexpr std::string_view kParserInstruction = "?zun-parser";
constexpr size_t kMaxMarkName = 63;
constexpr size_t kMaxKeepCData = 767;
inline constexpr XMLTextOption kXMLTextOptions[] = {
    {"SegmentMark", &ZKS_XMLParserOptions::segmentMark, kMaxMarkName},
    {"SentenceMark", &ZKS_XMLParserOptions::sentenceMark, kMaxMarkName},
    {"NewLineMark", &ZKS_XMLParserOptions::newLineMark, kMaxMarkName},
    {"HitShowMark", &ZKS_XMLParserOptions::hitShowMark, kMaxMarkName},
    {"KeepCData", &ZKS_XMLParserOptions::keepCData, kMaxKeepCData},
};
constexpr std::string_view kFilterCDataOption = "FilterCData";
// By CDataMode.
inline constexpr std::string_view kCDataModeNames[] = {"no", "yes", "hit", "row", "any"};

}  // namespace qmv

// Outside the namespace because the public raw descriptor points to one.
struct ZKS_XMLParseCtx {
  uint64_t signatureLength = 0;    // of the byte-order mark
  uint64_t prologEnd = 0;          // behind the last processing instruction; 0 without one
  uint64_t contentOffset = 0;      // behind the DOCTYPE declaration, or else behind those two
  uint64_t instructionOffset = 0;  // of the parser instruction's '<'
  uint64_t instructionLength = 0;  // 0 without one
  uint32_t charset = kCharsetNone;
  uint32_t codePage = 0;  // of a declared single-byte encoding
  qmv::ZKS_XMLParserOptions options;
  qmv::XMLDocumentType type;

  // The raw-record reader's buffers, kept from record to record.
  std::string capture;
  std::string columnName;
  std::string token;
  // Where the raw-record reader found a comment, and a CDATA section, that runs to the end of the file: from behind
  // its opening markup to that end. None while `from` is the largest offset.
  struct OpenToEnd {
    uint64_t from = UINT64_MAX;
    uint64_t end = 0;
  };
  OpenToEnd commentToEnd, cdataToEnd;
};

namespace qmv {

using XMLParseCtxPtr = std::unique_ptr<ZKS_XMLParseCtx>;

// Reads the prolog of a raw-record file and the start tag of its document element, which may have attributes only
// after a DOCTYPE declaration, from the open `file`. Null on failure.
[[nodiscard, gnu::nonnull]] XMLParseCtxPtr OpenXMLRecordFile(HZFILE file);

// Reads the prolog of any document. Null on failure.
[[nodiscard]] XMLParseCtxPtr OpenXMLFilterCtx(DocumentSource source);

struct XMLEntity {
  std::string text;
  size_t consumed;  // of the name
};

// Decodes `name`, which is all that followed an '&', with its ';' if it had one. Such a name must be known whole; of
// any other a prefix will do. The text is in the document's character set, or in `fallbackCharset` when the document
// declares no encoding. `wantPairs` admits the extended names.
[[nodiscard]] std::optional<XMLEntity> DecodeXMLEntity(const ZKS_XMLParseCtx& context, uint32_t fallbackCharset,
                                                       bool wantPairs, std::string_view name);

}  // namespace qmv
