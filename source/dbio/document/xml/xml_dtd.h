// Reading a DTD for the one thing wanted of it: the child of the document element, which is the record element.
#pragma once

#include <string>

#include "document/xml/xml_input.h"

namespace qmv {

constexpr char kDefaultDocumentElement[] = "ZUN";
constexpr char kDefaultRecordElement[] = "REC";
constexpr char kDefaultNewLineElement[] = "br";

struct XMLDocumentType {
  std::string documentElement = kDefaultDocumentElement;
  std::string recordElement = kDefaultRecordElement;  // empty when the document element's model names no one child
  bool declaresNewLine = false;                       // the default elements, and the default line break as EMPTY
};

// Reads an internal subset, from behind its '[' through "]>". It must declare the document element with one child.
[[nodiscard]] bool ReadXMLDTD(ZKS_XMLInput& input, XMLDocumentType& type);

// Reads the DTD file `name`, which may lie beside the input's file, as far as that declaration. A missing file is
// ignored. So is every name when the input is a stream: a filtered document must not make the server open files.
[[nodiscard]] bool ReadExternalDTD(const ZKS_XMLInput& input, const std::string& name, XMLDocumentType& type);

}  // namespace qmv
