// The HTML and XML filters, and the conversion of files.

#include <qmvkernel/documents.h>

#include "fixtures/temp_dir.h"
#include "fuzz_input.h"

using namespace qmv::test;

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TempDir dir;
  FuzzInput input(data, size);
  const uint32_t charset = input.Choose(4);
  const auto sign = static_cast<uint16_t>(input.Choose(15));
  const std::string source = dir.Write("source", input.rest), output = dir.PathOf("output");
  char title[24];
  (void)ZKF_FilterHTML(source.c_str(), 1, output.c_str(), title, sizeof title, charset, sign);
  (void)ZKF_FilterXML(source.c_str(), 1, output.c_str(), charset, sign);
  (void)ZKF_FilterXML(input.rest.c_str(), 0, output.c_str(), charset, sign);
  (void)ZKF_TranslateFile(source.c_str(), 1 + charset % 3, 0, output.c_str(), 1 + sign % 3, 0);
  return 0;
}
