// Dates, numbers, key patterns and frame texts. A whole number prints to a text that reads back as the same number.

#include <qmvkernel/foundation.h>

#include <cstdlib>
#include <cstring>

#include "foundation/key_patterns.h"
#include "fuzz_input.h"
#include "index/frame/frame_text.h"

using namespace qmv;

namespace {

// Whole numbers are kept exactly, so their plain text gives back the number it was printed from.
void CheckPrintedWholeNumber(const ZKU_Number& number, uint8_t kind, uint32_t charset) {
  if (kind < kNumberInt32) return;
  char printed[kPrintedNumberSize];
  ZKF_PrintNumber(printed, &number, 0, kind, charset, 0);
  ZKU_Number again = {};
  if (!ZKF_InputNumber(printed, &again, 0, kind, charset) || std::memcmp(&again, &number, sizeof number) != 0)
    std::abort();
}

}  // namespace

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::FuzzInput input(data, size);
  const uint32_t charset = input.Choose(4);
  const auto mode = static_cast<uint16_t>(input.Choose(40));
  const std::string text = input.TakeSection();
  char printed[kPrintedNumberSize];

  ZKS_Date date;
  if (ZKF_ParseDate(text.c_str(), mode - 1, charset, 1, &date)) ZKF_PrintDate(printed, &date, charset, mode);
  for (uint8_t kind = kNumberFloat; kind <= kNumberBCD32; ++kind) {
    ZKU_Number number = {};
    if (!ZKF_InputNumber(text.c_str(), &number, mode - 1, kind, charset)) continue;
    ZKF_PrintNumber(printed, &number, mode - 1, kind, charset, mode << 8 | UINT8_MAX);
    CheckPrintedWholeNumber(number, kind, charset);
  }
  MatchStringPattern(charset, text.substr(0, UINT8_MAX).c_str(), input.rest.substr(0, UINT8_MAX).c_str(), mode & 1);

  // A frame text may also name a file, and that is not what is tried here.
  ZKS_IndexFrame frame;
  std::string formatted;
  if (text.find('@') == text.npos && ParseIndexFrame(text.c_str(), mode & 1, true, frame))
    (void)FormatHoloindex(frame, mode & 2, formatted);
  return 0;
}
