// Packing and printing dates.

#include <zunkit/numeral.h>

#include <algorithm>
#include <cstring>

#include "foundation/date_parts.h"
#include "kit/ascii.h"

namespace qmv {
namespace {

constexpr int32_t kLeapSecond = 60;  // A stored minute or second of 60 unpacks, though none is packed.

// A pattern spells a form with a letter for each part: y m d h i s. In a padded form all but the year have two digits.
// M is the month's name and A its abbreviation; '#' is the Chinese unit of the part before it.
struct DateForm {
  const char* date;
  const char* time;  // null: the time is never shown
  enum Digits { kPlain, kPadded, kNumerals } digits;
  bool isFullWidth = false;
};

using enum DateForm::Digits;
constexpr const char* kClock = " h:i:s";
constexpr const char* kUnitDate = "y#m#d#";
constexpr const char* kUnitClock = "h#i#s#";

// By format code.
constexpr DateForm kForms[] = {
    {"y.m.d", kClock, kPlain},               // 1
    {"y.m.d", nullptr, kPadded},             // 2
    {"y.m.d", nullptr, kPlain},              // 3
    {"y/m/d", kClock, kPadded},              // 4
    {"y/m/d", kClock, kPlain},               // 5
    {"y/m/d", nullptr, kPadded},             // 6
    {"y/m/d", nullptr, kPlain},              // 7
    {"y-m-d", kClock, kPadded},              // 8
    {"y-m-d", kClock, kPlain},               // 9
    {"y-m-d", nullptr, kPadded},             // 10
    {"y-m-d", nullptr, kPlain},              // 11
    {"M d,y", kClock, kPadded},              // 12
    {"Ad,y", kClock, kPlain},                // 13
    {"M d,y", nullptr, kPadded},             // 14
    {"Ad,y", nullptr, kPlain},               // 15
    {"d-M-y", kClock, kPadded},              // 16
    {"d-Ay", kClock, kPlain},                // 17
    {"d-M-y", nullptr, kPadded},             // 18
    {"d-Ay", nullptr, kPlain},               // 19
    {"d M y", kClock, kPadded},              // 20
    {"d Ay", kClock, kPlain},                // 21
    {"d M y", nullptr, kPadded},             // 22
    {"d Ay", nullptr, kPlain},               // 23
    {kUnitDate, kUnitClock, kPadded},        // 24
    {kUnitDate, kUnitClock, kPlain},         // 25
    {kUnitDate, nullptr, kPadded},           // 26
    {kUnitDate, nullptr, kPlain},            // 27
    {kUnitDate, kUnitClock, kPadded, true},  // 28
    {kUnitDate, kUnitClock, kPlain, true},   // 29
    {kUnitDate, nullptr, kPadded, true},     // 30
    {kUnitDate, nullptr, kPlain, true},      // 31
    {kUnitDate, kUnitClock, kNumerals},      // 32
    {kUnitDate, nullptr, kNumerals},         // 33
    {"ymd", "his", kPadded},                 // 34
    {"ymd", nullptr, kPadded},               // 35
};
static_assert(std::size(kForms) == 35);

// Writes into a buffer of kDateTextSize bytes, and drops what would not fit.
class DatePrinter {
 public:
  DatePrinter(char* out, const DateParts& parts, uint32_t charset)
      : out_(out),
        parts_(parts),
        charset_(charset == kCharsetBIG5 || charset == kCharsetUTF8 ? charset : uint32_t{kCharsetGB18030}) {
    *out = '\0';
  }

  void PrintPattern(std::string_view pattern, const DateForm& form) {
    constexpr std::string_view kPartLetters = "ymdhis";
    size_t part = 0;
    for (const char& letter : pattern) {
      if (const size_t named = kPartLetters.find(letter); named != kPartLetters.npos) {
        PrintPart(part = named, form);
      } else if (letter == '#') {
        PutWide(DateUnitsOf(charset_ == kCharsetBIG5)[part]);
      } else if (letter == 'M' || letter == 'A') {
        PrintMonthName(letter == 'A');
      } else {
        Put({&letter, 1});
      }
    }
  }

  // Every part up to the last one given, each missing one as its separator alone.
  void PrintFallback() {
    constexpr std::string_view kSeparators[] = {"", ".", ".", " ", ":", ":"};
    size_t count = kDatePartCount;
    while (count > 0 && parts_[count - 1] < 0) --count;
    for (size_t part = 0; part < count; ++part) {
      Put(kSeparators[part]);
      if (parts_[part] >= 0) PrintPart(part, {.digits = kPadded});
    }
  }

 private:
  void Put(std::string_view text) {
    if (length_ + text.size() >= kDateTextSize) return;
    length_ += text.copy(out_ + length_, text.size());
    out_[length_] = '\0';
  }

  void PutWide(char32_t codePoint) {
    char bytes[kCharBufferSize];
    Put({bytes, Z_UnicodeToLocal(codePoint, bytes, charset_)});
  }

  void PutNumeral(int32_t value) { PutWide(U"０一二三四五六七八九十"[value]); }

  // "May" is its own abbreviation, and gets a blank for the point.
  void PrintMonthName(bool abbreviated) {
    const std::string_view name = kMonthNames[parts_[kMonth] - 1];
    Put(abbreviated ? name.substr(0, kShortMonthName) : name);
    if (abbreviated) Put(name.size() > kShortMonthName ? "." : " ");
  }

  void PrintCounted(int32_t value) {
    if (value <= 10) return PutNumeral(value);
    if (value >= 20) PutNumeral(std::min(value / 10, 9));
    PutNumeral(10);
    if (value % 10 != 0) PutNumeral(value % 10);
  }

  void PrintPart(size_t part, const DateForm& form) {
    if (form.digits == kNumerals && part != kYear) return PrintCounted(parts_[part]);
    char digits[kNumberTextSize + 1] = "0";
    const bool pads = form.digits == kPadded && part != kYear && parts_[part] < 10;
    Z_UnsignedStr(parts_[part], digits + pads);
    for (const char& digit : std::string_view(digits)) {
      if (form.digits == kNumerals) {
        PutNumeral(digit - '0');
      } else if (form.isFullWidth) {
        PutWide(U'０' + (digit - '0'));
      } else {
        Put({&digit, 1});
      }
    }
  }

  char* out_;
  size_t length_ = 0;
  DateParts parts_;
  uint32_t charset_;
};

}  // namespace
}  // namespace qmv

using namespace qmv;

// These calls have no failure to report: one without its date or its place does nothing.

void ZKF_ComposeDate(ZKS_Date* date, uint8_t* packed) {
  if (!date || !packed) return;
  DateParts parts = PartsOf(*date);
  for (size_t part = 0; part < kDatePartCount; ++part) {
    if (parts[part] < 0 || parts[part] > kHighestParts[part]) parts[part] = kPartNotGiven;
    packed[part + 1] = static_cast<uint8_t>(parts[part]);
  }
  packed[0] = static_cast<uint8_t>(parts[kYear] >> 8);
  *date = DateOf(parts);
}

void ZKF_DecomposeDate(const uint8_t* packed, ZKS_Date* date) {
  if (!packed || !date) return;
  DateParts parts;
  for (size_t part = 0; part < kDatePartCount; ++part) {
    const int32_t value = part == kYear ? packed[0] << 8 | packed[1] : packed[part + 1];
    parts[part] = value > (part >= kMinute ? kLeapSecond : kHighestParts[part]) ? kPartNotGiven : value;
  }
  *date = DateOf(parts);
}

void ZKF_PrintDate(char* out, const ZKS_Date* date, uint32_t charset, uint16_t format) {
  if (!out || !date) return;
  DatePrinter printer(out, PartsOf(*date), charset);
  const bool hasDate = date->year >= 0 && date->month >= 1 && date->month <= kHighestParts[kMonth] && date->day >= 1;
  if (!hasDate || format == 0 || format > std::size(kForms)) return printer.PrintFallback();
  const DateForm& form = kForms[format - 1];
  const int timeParts = form.time ? (date->hour >= 0) + (date->minute >= 0) + (date->second >= 0) : 0;
  if (timeParts == 1 || timeParts == 2) return printer.PrintFallback();
  printer.PrintPattern(form.date, form);
  if (timeParts > 0) printer.PrintPattern(form.time, form);
}
