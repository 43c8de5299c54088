// Dates, numbers, key patterns and frame texts.

#include <qmvkernel/foundation.h>

#include "foundation/key_patterns.h"
#include "fuzz_input.h"
#include "index/frame/frame_text.h"

using namespace qmv;

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::FuzzInput input(data, size);
  const uint32_t charset = input.Choose(4);
  const auto mode = static_cast<uint16_t>(input.Choose(40));
  const std::string text = input.TakeSection();
  char printed[kPrintedNumberSize];

  ZKS_Date date;
  if (ZKF_ParseDate(text.c_str(), mode - 1, charset, 1, &date)) ZKF_PrintDate(printed, &date, charset, mode);
  for (uint8_t kind = kNumberFloat; kind <= kNumberBCD32; ++kind) {
    ZKU_Number number;
    if (ZKF_InputNumber(text.c_str(), &number, mode - 1, kind, charset))
      ZKF_PrintNumber(printed, &number, mode - 1, kind, charset, mode << 8 | UINT8_MAX);
  }
  MatchStringPattern(charset, text.substr(0, UINT8_MAX).c_str(), input.rest.substr(0, UINT8_MAX).c_str(), mode & 1);

  // A frame text may also name a file, and that is not what is tried here.
  ZKS_IndexFrame frame;
  std::string formatted;
  if (text.find('@') == text.npos && ParseIndexFrame(text.c_str(), mode & 1, true, frame))
    (void)FormatHoloindex(frame, mode & 2, formatted);
  return 0;
}
