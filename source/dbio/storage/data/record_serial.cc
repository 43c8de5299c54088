/*
 * Counts in packed decimal within the data file's header and gives the result as text.
 * StepRecordSerial starts or advances the counter through AddOne, keeps an overflow as a header
 * flag that makes later calls fail too, and cuts the digits to the width asked for.
 */
#include "storage/data/record_serial.h"

#include "foundation/errors.h"

namespace qmv {
namespace {

using PackedSerial = decltype(ZKS_DataFileHeader::serial);

constexpr size_t kSerialDigits = 2 * std::tuple_size_v<PackedSerial>;

// False when the carry leaves the highest digit.
[[nodiscard]] bool AddOne(PackedSerial& serial) {
  for (auto pair = serial.rbegin(); pair != serial.rend(); ++pair) {
    if ((*pair & 0x0F) < 9) {
      ++*pair;
      return true;
    }
    // The low digit is 9 here: 0x19 becomes 0x20 and ends the loop, while 0x99 becomes 0 and
    // carries into the next higher byte.
    const bool carries = (*pair >> 4) >= 9;
    *pair = carries ? 0 : (*pair & 0xF0) + 0x10;
    if (!carries) return true;
  }
  return false;
}

std::string DigitsOf(const PackedSerial& serial) {
  std::string digits;
  for (const uint8_t pair : serial) {
    digits += static_cast<char>('0' + (pair >> 4));
    digits += static_cast<char>('0' + (pair & 0x0F));
  }
  return digits;
}

}  // namespace

[[nodiscard]] bool StepRecordSerial(DataFile& data, uint32_t width, bool advance, std::string* text) {
  uint32_t& flags = data.headed.header.flags;
  if (!(flags & kDataSerialStarted)) {
    flags = (flags | kDataSerialStarted) & ~kDataSerialOverflowed;
    data.tail.serial = {};
    advance = true;
  }
  if (advance && !(flags & kDataSerialOverflowed) && !AddOne(data.tail.serial)) flags |= kDataSerialOverflowed;
  if (flags & kDataSerialOverflowed) return Fail(kErrSerialOverflow);

  const std::string digits = DigitsOf(data.tail.serial);
  // For width 4 this is 28. Serial 12345 has its first nonzero digit at index 27, so it does not
  // fit.
  const size_t dropped = width == 0 || width >= kSerialDigits ? 0 : kSerialDigits - width;
  if (digits.find_first_not_of('0') < dropped) return Fail(kErrSerialOverflow);
  if (text) *text = digits.substr(dropped);
  return true;
}

}  // namespace qmv
