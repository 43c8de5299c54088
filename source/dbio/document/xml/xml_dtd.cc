/*
 * Walks the declarations of a DTD until the document element's own declaration names its single
 * child. FindRecordElement drives the walk for internal and external subsets alike, handing what
 * follows a '<' to ReadDeclaration and passing over words between declarations. An internal subset
 * is then read on to its "]>" through PassDeclaration, while an external file is left at the find.
 * The caller sets `documentElement` beforehand. The skipping functions take the byte that ended
 * the last token, because it is already consumed.
 */
#include "document/xml/xml_dtd.h"

#include "foundation/errors.h"
#include "kit/files.h"

namespace qmv {
namespace {

constexpr size_t kMaxDeclarationToken = 647;

enum class [[nodiscard]] Search{kFailed, kGoesOn, kFound};

constexpr Search GoesOnIf(bool succeeded) { return succeeded ? Search::kGoesOn : Search::kFailed; }

[[nodiscard]] bool SkipDeclaration(ZKS_XMLInput& input, int byte) { return SkipXMLTag(input, byte) != TagEnd::kCut; }

void SkipWord(ZKS_XMLInput& input, int byte) {
  while (byte >= 0 && !IsAsciiSpace(byte) && ReadMultibyteTail(input, byte)) byte = ReadXMLChar(input);
}

// After "<![". Included sections are skipped like the others.
[[nodiscard]] bool SkipMarkedSection(ZKS_XMLInput& input) {
  std::string keyword;
  const int byte = SkipXMLSpace(input, ReadXMLToken(input, keyword, kMaxXMLName));
  // ReadXMLToken has set kErrXMLTokenTooLong, which FailBadXML below would replace.
  if (byte == kXMLTokenTooLong) return false;
  const bool isKnown = keyword == "INCLUDE" || keyword == "IGNORE" || keyword == "CDATA" ||
                       (keyword.starts_with('%') && keyword.ends_with(';'));
  return (isKnown && byte == '[' && SkipToDoubledEnd(byte, ']', 0, input.charset, XMLReader(input))) ||
         FailBadXML(input);
}

[[nodiscard]] constexpr bool IsOccurrenceMark(int byte) { return byte == '?' || byte == '*' || byte == '+'; }

// Reads a content model from `byte` on and returns the byte where it stopped. `child` is left empty unless the model
// is one name in parentheses.
[[nodiscard]] int ReadSoleChild(ZKS_XMLInput& input, int byte, std::string& child) {
  child.clear();
  if (byte != '(') return byte;
  byte = SkipXMLSpace(input);
  // A nested or empty group names no single child, and ReadXMLToken would report either byte as
  // bad XML.
  if (byte == '(' || byte == ')') return byte;

  std::string name;
  byte = SkipXMLSpace(input, ReadXMLToken(input, name, kMaxXMLName, byte));
  if (byte != ')') return byte;
  byte = SkipXMLSpace(input);
  if (IsOccurrenceMark(byte)) byte = SkipXMLSpace(input);
  // The mark may stand on either side of the ')': "(REC*)>" yields the name "REC*", cut here to
  // "REC", while "(REC)*>" has its mark skipped above. A ')' came back from ReadXMLToken, so the
  // name is not empty and back() is valid.
  if (IsOccurrenceMark(name.back())) name.pop_back();
  if (byte == '>') child = name;
  return byte;
}

Search ReadElementDeclaration(ZKS_XMLInput& input, XMLDocumentType& type) {
  std::string name;
  int byte = ReadXMLToken(input, name, kMaxXMLName);
  if (byte < 0) return Search::kFailed;
  if (name == type.documentElement) {
    // ReadSoleChild clears `recordElement` first, so the default is gone once the document element
    // is declared with another model. A child is set only after the '>' was read, which is why
    // kFound needs no further skipping.
    byte = ReadSoleChild(input, SkipXMLSpace(input, byte), type.recordElement);
    if (!type.recordElement.empty()) return Search::kFound;
  }
  return GoesOnIf(byte != kXMLTokenTooLong && SkipDeclaration(input, byte));
}

// After a '<'.
Search ReadDeclaration(ZKS_XMLInput& input, XMLDocumentType& type) {
  std::string token;
  const int byte = ReadXMLToken(input, token, kMaxDeclarationToken);
  if (byte < 0) return Search::kFailed;
  if (IsXMLComment(token)) return GoesOnIf(SkipXMLComment(input, token, byte));
  if (token == "!" && byte == '[') return GoesOnIf(SkipMarkedSection(input));
  if (IsAsciiSpace(byte)) {
    if (token == "!ELEMENT") return ReadElementDeclaration(input, type);
    if (token == "!ENTITY" || token == "!NOTATION" || token == "!ATTLIST")
      return GoesOnIf(SkipDeclaration(input, byte));
  }
  return GoesOnIf(FailBadXML(input));
}

// kGoesOn: the declarations ended without the one looked for.
Search FindRecordElement(ZKS_XMLInput& input, XMLDocumentType& type, bool isInternal) {
  for (;;) {
    const int byte = SkipXMLSpace(input);
    // An internal subset that runs out of input also gives kGoesOn, which ReadXMLDTD turns into
    // kErrBadXML. In an external file a ']' just begins a word.
    if (byte < 0 || (byte == ']' && isInternal)) return GoesOnIf(!XMLInputFailed(input));
    if (byte != '<') {
      SkipWord(input, byte);
    } else if (const Search search = ReadDeclaration(input, type); search != Search::kGoesOn) {
      return search;
    }
  }
}

// After a '<': skips a declaration, watching for that of the line break.
[[nodiscard]] bool PassDeclaration(ZKS_XMLInput& input, XMLDocumentType& type) {
  std::string token;
  int byte = ReadXMLToken(input, token, kMaxDeclarationToken);
  if (byte >= 0 && IsXMLComment(token)) return SkipXMLComment(input, token, byte);

  const auto followedBy = [&](std::string_view word) {
    if (!IsAsciiSpace(byte) || !IsAsciiLetter(byte = SkipXMLSpace(input))) return false;
    byte = ReadXMLToken(input, token, kMaxDeclarationToken, byte);
    return token == word;
  };
  // The token is compared before followedBy overwrites it. For "<!ELEMENT br EMPTY>" the two calls
  // read "br" and "EMPTY" and leave `byte` at '>'. After a mismatch `byte` is the last one read,
  // so SkipDeclaration goes on from there.
  if (type.documentElement == kDefaultDocumentElement && type.recordElement == kDefaultRecordElement &&
      token == "!ELEMENT" && followedBy(kDefaultNewLineElement) && followedBy("EMPTY"))
    type.declaresNewLine = true;
  return byte != kXMLTokenTooLong && SkipDeclaration(input, byte);
}

// Empty when there is no such file.
std::string LocateDTD(HZFILE document, const std::string& name) {
  if (name.size() >= kMaxPath) return {};
  // The name is tried as given before it is joined to the document's directory. A path that is too
  // long counts as missing.
  if (Z_IsValidFileName(name.c_str())) return name;
  const char* documentPath = Z_GetFileName(document);
  const std::string beside = std::string(documentPath, Z_GetFileNamePathLength(documentPath)) + name;
  return beside.size() < kMaxPath && Z_IsValidFileName(beside.c_str()) ? beside : std::string();
}

}  // namespace

[[nodiscard]] bool ReadXMLDTD(ZKS_XMLInput& input, XMLDocumentType& type) {
  const Search search = FindRecordElement(input, type, true);
  if (search != Search::kFound) return search == Search::kGoesOn && FailBadXML(input);

  int byte = SkipXMLSpace(input);
  for (; byte == '<'; byte = SkipXMLSpace(input)) {
    if (!PassDeclaration(input, type)) return false;
  }
  return (byte == ']' && SkipXMLSpace(input) == '>') || FailBadXML(input);
}

[[nodiscard]] bool ReadExternalDTD(const ZKS_XMLInput& input, const std::string& name, XMLDocumentType& type) {
  const std::string path = input.file ? LocateDTD(input.file, name) : std::string();
  if (path.empty()) return true;
  const FilePtr file(Z_OpenFile(path.c_str(), kOpenRead));
  if (!file) return false;

  ZKS_XMLInput external = {.file = file.get(), .charset = input.charset};
  // Reaching the end without a find is a success here, unlike in an internal subset;
  // `recordElement` may then be unchanged or empty.
  if (FindRecordElement(external, type, false) != Search::kFailed) return true;
  return !XMLInputFailed(external) && Fail(Z_GetLastError(), "DTD");
}

}  // namespace qmv
