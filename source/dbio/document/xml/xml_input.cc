/*
 * Pulls bytes from a file or a stream through a one-byte lookahead and builds tokens, tag ends and
 * CDATA borders from them. The position functions allow for the byte looked at, since a file has
 * already moved past it. The token readers return the byte that ended them, already consumed, so
 * the caller has to hand it to the next step. Malformed input goes through FailBadXML, which lets
 * a read error stand.
 */
#include "document/xml/xml_input.h"

#include "foundation/errors.h"

namespace qmv {
namespace {

[[nodiscard]] constexpr bool EndsToken(int byte) {
  switch (byte) {
    case '"':
    case '\'':
    case '(':
    case ')':
    case ',':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']': return true;
    default: return IsAsciiSpace(byte);
  }
}

[[nodiscard]] int NoToken(const ZKS_XMLInput& input) {
  FailBadXML(input);
  return -1;
}

}  // namespace

[[nodiscard]] bool XMLInputAtEnd(const ZKS_XMLInput& input) {
  // A byte looked at is still to be read, even when the file behind it has ended.
  if (input.ahead >= 0) return false;
  return !XMLInputFailed(input) && (input.file ? Z_EndOfFile(input.file) : input.stream->failed);
}

[[nodiscard]] bool XMLInputFailed(const ZKS_XMLInput& input) {
  return input.file ? Z_FileError(input.file) : input.stream->error;
}

uint64_t XMLInputOffset(const ZKS_XMLInput& input) {
  return input.file ? Z_GetFileOffset(input.file) - (input.ahead >= 0) : input.count;
}

[[nodiscard]] bool SeekXMLInput(ZKS_XMLInput& input, uint64_t offset) {
  input.ahead = ZKS_XMLInput::kNothingAhead;
  return Z_SeekFile(input.file, offset);
}

[[nodiscard]] bool SettleXMLInput(ZKS_XMLInput& input) {
  // The offset is worked out while `ahead` still holds the byte: with the file at 10 it is 9. An
  // end that was looked at needs no seek and is only forgotten.
  if (input.ahead >= 0) return SeekXMLInput(input, XMLInputOffset(input));
  input.ahead = ZKS_XMLInput::kNothingAhead;
  return true;
}

bool FailBadXML(const ZKS_XMLInput& input) { return !XMLInputFailed(input) && Fail(kErrBadXML); }

[[nodiscard]] int SkipXMLSpace(ZKS_XMLInput& input, int byte) {
  while (IsAsciiSpace(byte)) byte = ReadXMLChar(input);
  return byte;
}

[[nodiscard]] int ReadXMLToken(ZKS_XMLInput& input, std::string& token, size_t maxLength, int first) {
  token.clear();
  int byte = SkipXMLSpace(input, first);
  if (byte == '!' || byte == '/' || byte == '?') {
    token += static_cast<char>(byte);
    byte = SkipXMLSpace(input);
  }
  for (; !EndsToken(byte); byte = ReadXMLChar(input)) {
    // On overflow the token goes back to this size, so the error text does not end in half a
    // multibyte character.
    const size_t kept = token.size();
    if (byte < 0 || !AppendWholeChar(token, byte, input.charset, XMLReader(input))) return NoToken(input);
    if (token.size() > maxLength) {
      token.resize(kept);
      Z_SetLastErrorEx(kErrXMLTokenTooLong, token.c_str(), input.charset);
      return kXMLTokenTooLong;
    }
    // This token needs no delimiter: for "<!--x" the byte behind it is read here and 'x' is
    // returned.
    if (token == "!--") {
      byte = ReadXMLChar(input);
      return byte < 0 ? NoToken(input) : byte;
    }
  }
  return token.empty() ? NoToken(input) : byte;
}

[[nodiscard]] int ReadEntityName(ZKS_XMLInput& input, std::string& name, size_t maxLength) {
  name.clear();
  int byte = ReadXMLChar(input);
  for (; name.size() < maxLength && (IsAsciiAlnum(byte) || (byte == '#' && name.empty())); byte = ReadXMLChar(input))
    name += static_cast<char>(byte);
  return byte;
}

TagEnd SkipXMLTag(ZKS_XMLInput& input, int first) {
  const TagEnd end = SkipToTagEnd(first, input.charset, XMLReader(input));
  if (end == TagEnd::kCut) FailBadXML(input);
  return end;
}

[[nodiscard]] bool SkipXMLComment(ZKS_XMLInput& input, std::string_view token, int next) {
  // "!--" gives 3 - 1 = 2 dashes and "!-" gives 2 - 1 = 1, passed on as already read.
  const size_t dashes = token.size() - (token.find_last_not_of('-') + 1);
  return SkipToDoubledEnd(next, '-', dashes, input.charset, XMLReader(input)) || FailBadXML(input);
}

[[nodiscard]] int ReadCDataOpen(ZKS_XMLInput& input) {
  int byte = SkipXMLSpace(input);
  for (const char letter : std::string_view("CDATA")) {
    if (byte < 0 || AsciiUpper(static_cast<char>(byte)) != letter) return byte;
    byte = ReadXMLChar(input);
  }
  byte = SkipXMLSpace(input, byte);
  // Set once the '[' is read, so ReadXMLChar keeps the line ends from the next byte on.
  if (byte == '[') input.inCData = true;
  return byte;
}

[[nodiscard]] int CheckCDataClose(ZKS_XMLInput& input) {
  int byte = SkipXMLSpace(input);
  const bool isDoubled = byte == ']';
  while (byte == ']') byte = SkipXMLSpace(input);
  if (byte < 0 || !ReadMultibyteTail(input, byte)) return -1;
  if (byte != '>' || !isDoubled) return 0;

  input.inCData = false;
  if (std::string* capture = input.capture) {
    // Each turn cuts from the last ']' on: "a]]]>" becomes "a]]" and then "a]", the spare bracket
    // being text. A capture that was full before the brackets came, and holds none, stays as it
    // is.
    for (int bracket = 0; bracket < 2; ++bracket) capture->resize(std::min(capture->rfind(']'), capture->size()));
  }
  return 1;
}

}  // namespace qmv
