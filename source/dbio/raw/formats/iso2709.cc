// Records in the exchange format of ISO 2709:
//
//   leader      24 bytes: the record's length and the shape of the rest, in decimal digits
//   directory   for each field its tag, length and start; then a terminator
//   fields      in the directory's order; a data field has indicators, then subfields, each behind an identifier
//   terminator
//
// A record has fewer than 100,000 bytes, so it is read whole and taken apart in memory.

#include <string>
#include <vector>

#include "foundation/errors.h"
#include "kit/ascii.h"
#include "raw/attach_values.h"
#include "raw/column_controls.h"
#include "raw/formats/formats.h"
#include "raw/record_head.h"

namespace qmv {
namespace {

constexpr size_t kLeaderSize = 24;
constexpr size_t kTagSize = 3;
constexpr std::string_view kDelimiters = "\x1C\x1D\x1E\x1F";
// What tools leave behind the last record: line ends, padding, an end-of-file mark.
constexpr std::string_view kTrailingBytes("\r\n \x1A\0", 5);

struct Leader {
  uint32_t recordLength;
  uint32_t indicatorCount;
  uint32_t identifierLength;  // the delimiter and the subfield's code
  uint32_t baseAddress;
  uint32_t lengthDigits;  // These three are the parts of a directory entry after its tag.
  uint32_t startDigits;
  uint32_t privateBytes;

  size_t EntrySize() const { return kTagSize + lengthDigits + startDigits + privateBytes; }
  size_t EntryCount() const { return baseAddress > kLeaderSize ? (baseAddress - kLeaderSize - 1) / EntrySize() : 0; }
};

struct LeaderField {
  uint32_t Leader::*field;
  size_t offset;
  size_t digits;
};

constexpr LeaderField kLeaderFields[] = {
    {&Leader::recordLength, 0, 5},  {&Leader::indicatorCount, 10, 1}, {&Leader::identifierLength, 11, 1},
    {&Leader::baseAddress, 12, 5},  {&Leader::lengthDigits, 20, 1},   {&Leader::startDigits, 21, 1},
    {&Leader::privateBytes, 22, 1},
};

struct Entry {
  std::string_view tag;
  size_t length;
  size_t start;
};

[[nodiscard]] bool ParseLeader(std::string_view text, Leader& leader) {
  return text.size() == kLeaderSize && std::ranges::all_of(kLeaderFields, [&](const LeaderField& part) {
           const std::optional<uint32_t> value = WholeNumber(text.substr(part.offset, part.digits));
           leader.*part.field = value.value_or(0);
           return value.has_value();
         });
}

[[nodiscard]] bool ParseDirectory(const Leader& leader, std::string_view directory, std::vector<Entry>& entries) {
  for (; !directory.empty(); directory.remove_prefix(leader.EntrySize())) {
    const auto length = WholeNumber(directory.substr(kTagSize, leader.lengthDigits));
    const auto start = WholeNumber(directory.substr(kTagSize + leader.lengthDigits, leader.startDigits));
    if (!length || !start) return false;
    entries.push_back({directory.substr(0, kTagSize), *length, *start});
  }
  return true;
}

// Of the small letters only 'a' makes a control field.
[[nodiscard]] bool IsControlField(std::string_view tag) {
  return tag.starts_with("00") && ((IsAsciiDigit(tag[2]) && tag[2] != '0') || IsAsciiUpper(tag[2]) || tag[2] == 'a');
}

// Column names ignore case, so a capital code is set off: 245a, but 245_A.
std::string SubfieldName(std::string_view tag, std::string_view code) {
  return std::string(tag).append(code.size() == 1 && IsAsciiUpper(code[0]) ? "_" : "").append(code);
}

// Each subfield goes to the column of its own name, if there is one, and to that of its field.
[[nodiscard]] bool AttachSubfields(ZKS_RAWDesc& raw, const Leader& leader, std::string_view tag,
                                   std::string_view text) {
  while (text.size() > leader.identifierLength) {
    const std::string_view code = text.substr(1, leader.identifierLength - 1);
    text.remove_prefix(leader.identifierLength);
    const std::string_view content = text.substr(0, text.find_first_of(kDelimiters));
    text.remove_prefix(content.size());
    if (content.empty()) continue;
    if (raw.namizeISO2709Field && !code.empty()) {
      const std::string name = SubfieldName(tag, code);
      if (FindControlByName(raw, name.c_str()) && !AttachRawValue(raw, MakeRawText(name, content))) return false;
    }
    if (!AttachRawValue(raw, MakeRawText(tag, content))) return false;
  }
  return true;
}

[[nodiscard]] bool AttachField(ZKS_RAWDesc& raw, const Leader& leader, std::string_view tag, std::string_view field) {
  if (field.size() <= 1) return true;
  std::string_view text = field.substr(0, field.size() - 1);
  if (!IsControlField(tag)) {
    if (text.size() < leader.indicatorCount) return true;
    text.remove_prefix(leader.indicatorCount);
    if (leader.identifierLength > 0) return AttachSubfields(raw, leader, tag, text);
  }
  return AttachRawValue(raw, MakeRawText(tag, text));
}

// When fields run past the record's length, that length is wrong, and the next record cannot be found.
bool FailOverrun(ZKS_RAWDesc& raw) { return AbandonDataFile(raw.dataFile, kErrBadISO2709, ""); }

// `body` is what follows the leader: `bodySize` bytes, or fewer where the file ends.
[[nodiscard]] bool AttachFields(ZKS_RAWDesc& raw, const Leader& leader, std::string_view body, size_t bodySize) {
  const size_t directorySize = leader.EntryCount() * leader.EntrySize();
  std::vector<Entry> entries;
  if (directorySize >= body.size() || !ParseDirectory(leader, body.substr(0, directorySize), entries))
    return Fail(kErrBadISO2709);

  const size_t base = directorySize + 1;
  size_t end = base;
  for (const Entry& entry : entries) {
    if (base + entry.start < end) return Fail(kErrBadISO2709);
    end = base + entry.start + entry.length;
    if (end > bodySize) return FailOverrun(raw);
    if (end > body.size()) return Fail(kErrBadISO2709);
    if (!AttachField(raw, leader, entry.tag, body.substr(base + entry.start, entry.length))) return false;
  }
  // Only the file's last record may lack the room for its terminator.
  return end < bodySize || Z_EndOfFile(raw.dataFile) || FailOverrun(raw);
}

}  // namespace

bool ReadISO2709Record(ZKS_RAWDesc& raw, bool skip) {
  const HZFILE file = raw.dataFile;
  char leaderBytes[kLeaderSize + 1] = {};
  const std::string_view leaderText(leaderBytes, Z_ReadFile(file, leaderBytes, kLeaderSize, 0));
  if (Z_FileError(file)) return false;
  if (leaderText.size() < kLeaderSize && leaderText.find_first_not_of(kTrailingBytes) == leaderText.npos) return true;
  Leader leader;
  if (!ParseLeader(leaderText, leader) || Z_EndOfFile(file)) return AbandonDataFile(file, kErrBadISO2709, leaderBytes);

  raw.recordOffset = Z_GetFileOffset(file) - kLeaderSize + (leader.recordLength ? leader.recordLength : kLeaderSize);
  const bool fits = skip || CountRecordBytes(raw, leader.recordLength);
  if (skip || !fits || leader.recordLength == 0 || leader.EntryCount() == 0)
    return Z_SeekFile(file, raw.recordOffset) && fits;
  if (leader.recordLength <= kLeaderSize) return FailOverrun(raw);

  std::string body(leader.recordLength - kLeaderSize, '\0');
  const size_t count = Z_ReadFile(file, body.data(), body.size(), 0);
  return !Z_FileError(file) && AttachFields(raw, leader, {body.data(), count}, body.size());
}

}  // namespace qmv
