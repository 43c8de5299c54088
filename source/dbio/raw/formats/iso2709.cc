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
#include "raw/formats/record_search.h"
#include "raw/record_head.h"

namespace qmv {
namespace {

constexpr size_t kLeaderSize = 24;
constexpr size_t kTagSize = 3;
constexpr std::string_view kDelimiters = "\x1C\x1D\x1E\x1F";
constexpr char kRecordTerminator = '\x1D';
// What tools leave behind the last record: line ends, padding, an end-of-file mark. Kept on purpose: a file may end in
// fewer bytes of these than a leader has, and they are no record; a longer tail is one, and a damaged one.
constexpr std::string_view kTrailingBytes("\r\n \x1A\0", 5);
// What the next record may follow: a record terminator, or the field terminator of a record that lost its own.
constexpr std::string_view kRecordEnds = "\x1D\x1E";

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

// --- Damage ---

// A leader at `offset` holds up when its digits are digits, its directory lies inside its length, and its last byte
// is a record terminator, unless the file ends before it.
[[nodiscard]] bool LeaderHoldsUp(FileSearch& search, uint64_t offset) {
  char bytes[kLeaderSize];
  Leader leader;
  if (!ParseLeader({bytes, search.ReadAt(offset, bytes)}, leader) || leader.baseAddress <= kLeaderSize ||
      leader.baseAddress >= leader.recordLength)
    return false;
  const uint64_t last = offset + leader.recordLength - 1;
  char end = 0;
  return last >= search.size() || (search.ReadAt(last, {&end, 1}) == 1 && end == kRecordTerminator);
}

// The record at `start` cannot be taken apart, so its length cannot be trusted either: it reaches to the next record
// that can be found, and reading goes on there. The damage costs this record alone.
[[nodiscard]] bool FailDamaged(ZKS_RAWDesc& raw, uint64_t start, const std::string& what) {
  return ResumeAfterDamage(raw, start, kRecordEnds, LeaderHoldsUp) && FailOnFile(kErrBadISO2709, what);
}

std::string FieldDamage(std::string_view tag, std::string_view what) {
  return "field " + std::string(tag) + ' ' + std::string(what);
}

// --- Fields ---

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
      if (FindControlByName(raw, name.c_str()) && !AttachInputValue(raw, MakeRawText(name, content))) return false;
    }
    if (!AttachInputValue(raw, MakeRawText(tag, content))) return false;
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
  return AttachInputValue(raw, MakeRawText(tag, text));
}

// A whole record ends in its terminator. One whose last byte is another still stands where the next record begins right
// after it, or the file ends: that length is borne out.
[[nodiscard]] bool EndsWhereItSays(HZFILE file, uint64_t start, const Leader& leader, std::string_view body) {
  if (body.back() == kRecordTerminator) return true;
  const uint64_t end = start + leader.recordLength;
  FileSearch search(file);
  return search.IsOpen() && (end == search.size() || LeaderHoldsUp(search, end));
}

std::string LengthDamage(const Leader& leader, std::string_view what) {
  return "the record length " + std::to_string(leader.recordLength) + ' ' + std::string(what);
}

// The record at `start`, whose length cannot be trusted. One that has no directory, or no room for one, may be a bare
// leader: it ends where its own bytes do when a record holds up right after it, and reading goes on there, so that the
// damage costs it alone. Otherwise the next record is searched for.
[[nodiscard]] bool FailUntrustedLength(ZKS_RAWDesc& raw, const Leader& leader, uint64_t start,
                                       const std::string& what) {
  if (leader.recordLength <= kLeaderSize || leader.EntryCount() == 0) {
    const uint64_t end = start + kLeaderSize;
    FileSearch search(raw.dataFile);
    if (search.IsOpen() && LeaderHoldsUp(search, end)) {
      raw.recordOffset = end;
      return Z_SeekFile(raw.dataFile, end) && FailOnFile(kErrBadISO2709, what);
    }
  }
  return FailDamaged(raw, start, what);
}

// What follows the fields of a whole record is a gap and its last byte; a terminator before that ends this record,
// whose length then reaches into the next. Only the file's last record may lack the room for its terminator, and then
// nothing but what tools leave behind may follow it.
[[nodiscard]] bool EndsAfterItsFields(std::string_view rest, bool isWhole) {
  if (isWhole) return rest.find(kRecordTerminator) >= rest.size() - 1;
  if (rest.starts_with(kRecordTerminator)) rest.remove_prefix(1);
  return rest.find_first_not_of(kTrailingBytes) == rest.npos;
}

// `body` is what follows the leader of the record at `start`: `bodySize` bytes, or fewer where the file ends. Fields
// lie in the directory's order, before the record terminator, and may leave gaps. A whole record's length is borne out
// by its frame, so damage inside it leaves the file where it stands, at the next record, even when that one is damaged
// too; a record that the file cuts short, or whose length swallows the next, is left where the next can be found. A
// terminator before its last byte tells of one that was cut and took in the next.
[[nodiscard]] bool AttachFields(ZKS_RAWDesc& raw, const Leader& leader, uint64_t start, std::string_view body,
                                size_t bodySize) {
  const bool isWhole = body.size() == bodySize;
  const bool lengthHolds = isWhole && body.find(kRecordTerminator) >= body.size() - 1;
  const auto failInside = [&](const std::string& what) {
    return lengthHolds ? FailOnFile(kErrBadISO2709, what) : FailUntrustedLength(raw, leader, start, what);
  };
  const size_t directorySize = leader.EntryCount() * leader.EntrySize();
  std::vector<Entry> entries;
  if (directorySize >= body.size()) return failInside("the directory runs past the record length");
  if (!ParseDirectory(leader, body.substr(0, directorySize), entries))
    return failInside("a directory entry is not digits");

  const size_t base = directorySize + 1;
  size_t end = base;
  for (const Entry& entry : entries) {
    if (base + entry.start < end) return failInside(FieldDamage(entry.tag, "starts inside the one before"));
    end = base + entry.start + entry.length;
    if (end >= bodySize) return failInside(FieldDamage(entry.tag, "runs past the record length"));
    if (end > body.size()) return failInside(FieldDamage(entry.tag, "runs past the end of the file"));
    if (!AttachField(raw, leader, entry.tag, body.substr(base + entry.start, entry.length))) return false;
  }
  if (!EndsAfterItsFields(body.substr(end), isWhole))
    return FailUntrustedLength(raw, leader, start, LengthDamage(leader, "runs past the next record"));
  return true;
}

// Reads the rest of the record whose leader was read at `start`, and takes its fields.
[[nodiscard]] bool ReadRecordBody(ZKS_RAWDesc& raw, const Leader& leader, uint64_t start) {
  const HZFILE file = raw.dataFile;
  if (leader.recordLength <= kLeaderSize)
    return FailUntrustedLength(raw, leader, start, LengthDamage(leader, "leaves no room for a directory"));

  std::string body(leader.recordLength - kLeaderSize, '\0');
  const size_t count = Z_ReadFile(file, body.data(), body.size(), 0);
  if (Z_FileError(file)) return false;
  const bool isWhole = count == body.size();
  if (isWhole && !EndsWhereItSays(file, start, leader, body))
    return FailUntrustedLength(raw, leader, start, LengthDamage(leader, "does not end at a record terminator"));
  // Only a record whose frame holds up may be refused for its size: its length is then known to be its own. A whole
  // one is weighed before its fields, whose own faults would hide its size; one that the file's end cuts short bears
  // its length out by its fields alone, and one without fields by nothing but a tail behind its directory.
  const auto attach = [&] {
    return (isWhole && leader.EntryCount() == 0) || AttachFields(raw, leader, start, {body.data(), count}, body.size());
  };
  if (!isWhole) return attach() && CountRecordBytes(raw, leader.recordLength);
  return CountRecordBytes(raw, leader.recordLength) && attach();
}

}  // namespace

[[nodiscard]] bool ReadISO2709Record(ZKS_RAWDesc& raw, bool skip) {
  const HZFILE file = raw.dataFile;
  const uint64_t start = Z_GetFileOffset(file);
  char leaderBytes[kLeaderSize + 1] = {};
  const std::string_view leaderText(leaderBytes, Z_ReadFile(file, leaderBytes, kLeaderSize, 0));
  if (Z_FileError(file)) return false;
  if (leaderText.size() < kLeaderSize && leaderText.find_first_not_of(kTrailingBytes) == leaderText.npos) return true;
  Leader leader;
  if (!ParseLeader(leaderText, leader))
    return FailDamaged(raw, start, "the leader is not digits: " + std::string(leaderBytes));
  if (Z_EndOfFile(file)) return FailDamaged(raw, start, "the file ends after the leader");

  raw.recordOffset = start + (leader.recordLength ? leader.recordLength : kLeaderSize);
  if (skip || leader.recordLength == 0) return Z_SeekFile(file, raw.recordOffset);
  return ReadRecordBody(raw, leader, start);
}

}  // namespace qmv
