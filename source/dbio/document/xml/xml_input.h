// The bytes and tokens of an XML document. The readers build no tree: they pull bytes from a file or a stream.
//
// A routine that returns a byte gives a negative value when there is none. Markup that is malformed or cut short is
// kErrBadXML; after a read error the support library's error stays.
#pragma once

#include <zunkit/file.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/byte_io.h"
#include "document/markup/tag_reader.h"

namespace qmv {

// The longest element name.
constexpr size_t kMaxXMLName = 127;
// From ReadXMLToken: the reading stopped inside a token that is too long.
constexpr int kXMLTokenTooLong = -2;

struct ZKS_XMLInput {
  HZFILE file = nullptr;
  ZKS_ByteIO* stream = nullptr;  // used when there is no file
  uint64_t count = 0;            // the bytes taken from the stream
  uint32_t charset = kCharsetNone;
  std::string* capture = nullptr;  // when set, it receives every byte read,
  size_t captureLimit = SIZE_MAX;  // ... up to this size: the bytes beyond are lost,
  bool captureCut = false;         // ... which this tells
  bool dropsLineEnds = false;      // ... except CR and LF outside CDATA
  bool inCData = false;
  int ahead = kNothingAhead;  // a byte that has been looked at and is still to be read, or the end that came instead

  static constexpr int kNothingAhead = -2;
};

// Whether the input has ended without an error.
[[nodiscard]] bool XMLInputAtEnd(const ZKS_XMLInput& input);
[[nodiscard]] bool XMLInputFailed(const ZKS_XMLInput& input);
// Where the bytes read end; a byte looked at is not read.
uint64_t XMLInputOffset(const ZKS_XMLInput& input);
// Moves the file of the input to `offset`, forgetting the byte looked at. False when the file cannot seek.
[[nodiscard]] bool SeekXMLInput(ZKS_XMLInput& input, uint64_t offset);
// Leaves the file where the bytes read end, so that the byte looked at is read again by the next input over it.
[[nodiscard]] bool SettleXMLInput(ZKS_XMLInput& input);
// Sets kErrBadXML, unless a read error is the cause. Returns false.
bool FailBadXML(const ZKS_XMLInput& input);

[[nodiscard]] inline int PeekXMLChar(ZKS_XMLInput& input) {
  if (input.ahead == ZKS_XMLInput::kNothingAhead)
    input.ahead = input.file ? Z_ReadFileChar(input.file) : GetIOByte(*input.stream);
  return input.ahead;
}

inline int ReadXMLChar(ZKS_XMLInput& input) {
  const int byte = PeekXMLChar(input);
  input.ahead = ZKS_XMLInput::kNothingAhead;
  if (byte < 0) return -1;
  ++input.count;
  const bool isDropped = (byte == '\r' || byte == '\n') && input.dropsLineEnds && !input.inCData;
  if (input.capture && !isDropped) {
    if (input.capture->size() < input.captureLimit) {
      input.capture->push_back(static_cast<char>(byte));
    } else {
      input.captureCut = true;
    }
  }
  return byte;
}

// The input as the `read` of markup/tag_reader.h. It shows the next byte, so that a character cut short leaves the
// markup behind it to be read as markup.
struct XMLByteReader {
  ZKS_XMLInput& input;

  int operator()() const { return ReadXMLChar(input); }
  [[nodiscard]] int Peek() const { return PeekXMLChar(input); }
};

inline XMLByteReader XMLReader(ZKS_XMLInput& input) { return {input}; }

// The first byte that is not white space, from `byte` on.
[[nodiscard]] int SkipXMLSpace(ZKS_XMLInput& input, int byte = ' ');

// Reads the trail bytes, if any, of the character that `first` begins. False when the input ends inside it.
[[nodiscard]] inline bool ReadMultibyteTail(ZKS_XMLInput& input, uint8_t first) {
  return SkipTrailBytes(first, input.charset, XMLReader(input));
}

// Reads a name from `first` on, white space before it skipped, and returns the byte that ends it: white space or one
// of " ' ( ) , < = > [ ]. White space after a leading '!', '/' or '?' is dropped, and "!--" is a token of its own.
// More than `maxLength` bytes are kErrXMLTokenTooLong; no bytes, or the end of the input, kErrBadXML.
[[nodiscard]] int ReadXMLToken(ZKS_XMLInput& input, std::string& token, size_t maxLength, int first = ' ');

// Reads an optional '#' and ASCII letters and digits, at most `maxLength` bytes, and returns the byte after them.
[[nodiscard]] int ReadEntityName(ZKS_XMLInput& input, std::string& name, size_t maxLength);

// Skips from the byte `first` through the '>' of the current tag.
TagEnd SkipXMLTag(ZKS_XMLInput& input, int first);

[[nodiscard]] constexpr bool IsXMLComment(std::string_view token) { return token == "!--" || token == "!-"; }
// Skips a comment whose opening token, and the byte after it, have been read.
[[nodiscard]] bool SkipXMLComment(ZKS_XMLInput& input, std::string_view token, int next);

// After "<![": reads "CDATA" in any case and '[', and sets `inCData`. Returns the last byte read, which is the first
// that does not match when `inCData` stays clear.
[[nodiscard]] int ReadCDataOpen(ZKS_XMLInput& input);

// After a ']' inside CDATA: 1 when more of them and '>' follow, white space allowed between; 0 when the section goes
// on; -1 without input. On 1 `inCData` is cleared and the closing markup (from the last ']' but one) is cut from the
// capture.
[[nodiscard]] int CheckCDataClose(ZKS_XMLInput& input);

}  // namespace qmv
