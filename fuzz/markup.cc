// The HTML and XML filters, and the conversion of files. A document filters to the same text whether it is given as
// a file or as text.

#include <qmvkernel/documents.h>

#include <cstdlib>
#include <optional>

#include "fixtures/temp_dir.h"
#include "fuzz_input.h"

using namespace qmv::test;

namespace {

// What the filters make of a document: its HTML text and title, then its XML text; nothing for a refusal.
struct Filtered {
  std::optional<std::string> html, title, xml;
  bool operator==(const Filtered&) const = default;
};

std::optional<std::string> OutputOf(TempDir& dir, bool filtered) {
  if (!filtered) return std::nullopt;
  return dir.Read("output");
}

Filtered Filter(TempDir& dir, const char* source, int fromFile, uint32_t charset, uint16_t sign) {
  const std::string output = dir.PathOf("output");
  char title[24] = {};
  Filtered filtered;
  filtered.html = OutputOf(dir, ZKF_FilterHTML(source, fromFile, output.c_str(), title, sizeof title, charset, sign));
  if (filtered.html) filtered.title = title;
  filtered.xml = OutputOf(dir, ZKF_FilterXML(source, fromFile, output.c_str(), charset, sign));
  return filtered;
}

}  // namespace

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TempDir dir;
  FuzzInput input(data, size);
  const uint32_t charset = input.Choose(4);
  const auto sign = static_cast<uint16_t>(input.Choose(15));
  const std::string source = dir.Write("source", input.rest), output = dir.PathOf("output");
  const Filtered fromFile = Filter(dir, source.c_str(), 1, charset, sign);
  // Text ends at its first NUL, where a file goes on.
  if (input.rest.find('\0') == std::string::npos && Filter(dir, input.rest.c_str(), 0, charset, sign) != fromFile)
    std::abort();
  (void)ZKF_TranslateFile(source.c_str(), 1 + charset % 3, 0, output.c_str(), 1 + sign % 3, 0);
  return 0;
}
