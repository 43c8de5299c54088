// Moving through the input: from file to file of a list, and from record to record with the reader of the input kind.

#include <zunkit/text.h>

#include "foundation/errors.h"
#include "kit/ascii.h"
#include "kit/files.h"
#include "raw/column_controls.h"
#include "raw/formats/formats.h"
#include "raw/raw_descriptor.h"
#include "raw/refusals.h"
#include "raw/text_lines.h"

namespace qmv {
namespace {

struct Format {
  bool (*start)(ZKS_RAWDesc& raw);
  bool (*read)(ZKS_RAWDesc& raw);
  bool (*skip)(ZKS_RAWDesc& raw);
};

template <bool kRead(ZKS_RAWDesc&, bool)>
constexpr Format ReadOrSkip(bool (*start)(ZKS_RAWDesc&)) {
  return {start, [](ZKS_RAWDesc& raw) { return kRead(raw, false); }, [](ZKS_RAWDesc& raw) { return kRead(raw, true); }};
}

[[nodiscard]] bool StartAtOffsetZero(ZKS_RAWDesc&) { return true; }
bool RefuseKind(ZKS_RAWDesc&) { return FailOnFile(kErrUnknownInputKind, ""); }
[[nodiscard]] bool ReadListedColumns(ZKS_RAWDesc& raw) { return ReadSequenceRecord(raw, raw.listedCount); }
[[nodiscard]] bool ReadOneColumn(ZKS_RAWDesc& raw) { return ReadSequenceRecord(raw, 1); }

constexpr Format FormatOf(uint8_t kind) {
  switch (kind) {
    case kInputStandard:
    case kInputIdentiStd:
    case kInputSimpleStd: return {StartTextFile, ReadTaggedRecord, SkipRawTextRecord};
    case kInputSequence: return {StartTextFile, ReadListedColumns, SkipRawTextRecord};
    case kInputFullText: return {StartTextFile, ReadOneColumn, SkipRawTextRecord};
    case kInputTransport: return ReadOrSkip<ReadTransRecord>(StartTransFile);
    case kInputISO2709: return ReadOrSkip<ReadISO2709Record>(StartAtOffsetZero);
    case kInputXML: return ReadOrSkip<ReadXMLRecord>(StartXMLFile);
    default: return {StartAtOffsetZero, RefuseKind, RefuseKind};
  }
}

void CloseDataFile(ZKS_RAWDesc& raw) { CloseFileQuietly(std::exchange(raw.dataFile, nullptr)); }

// A listed name without a folder lies beside the list.
std::string ResolveDataFileName(const ZKS_RAWDesc& raw, std::string name) {
  Z_CorrectSubdirSymbol(name.data(), raw.listName ? raw.inputCharset : raw.localeCharset);
  if (!raw.listName || Z_GetFileNamePathLength(name.c_str()) > 0) return name;
  return std::string(raw.listName, Z_GetFileNamePathLength(raw.listName)) + name;
}

// The list's next name: 1, 0 at its end, -1 on failure. The list is open only for this moment, so the host may add to
// it.
[[nodiscard]] int32_t ReadListedName(ZKS_RAWDesc& raw, std::string& name) {
  const FilePtr list(Z_OpenFile(raw.listName, kOpenRead));
  if (!list) return -1;
  if (!Z_SeekFile(list.get(), raw.listPosition ? raw.listPosition : SkipUTF8Signature(raw, list.get()))) return -1;
  char line[kMaxPath];
  for (int complete; Z_ReadFileLine(list.get(), line, sizeof line, &complete) >= 0;) {
    if (!complete) {
      FailOnFile(kErrListLineTooLong, line);
      return -1;
    }
    name = TrimAscii(line);
    if (name.empty()) continue;
    raw.listPosition = Z_GetFileOffset(list.get());
    return 1;
  }
  return Z_FileError(list.get()) ? -1 : 0;
}

[[nodiscard]] int32_t OpenNextDataFile(ZKS_RAWDesc& raw) {
  std::string name;
  int32_t found = 0;
  if (raw.listName && *raw.listName) {
    raw.isFinal = 0;
    found = ReadListedName(raw, name);
  } else {
    (void)OpenRawDataFile(raw, nullptr);  // Without a name it only starts the reading afresh.
    raw.isNewFile = 0;
  }
  if (found < 0 || (found > 0 && !OpenRawDataFile(raw, name.c_str()))) return -1;
  if (found) raw.isNewFile = 1;
  raw.atEnd = raw.isFinal = !found;
  return found;
}

[[nodiscard]] bool ReadRawRecordByKind(ZKS_RAWDesc& raw, ZKS_RawRecordData& record) {
  record = {.sourceOffset = raw.recordOffset};
  DropControlValues(raw);
  if (Z_EndOfFile(raw.dataFile)) return true;

  raw.record = &record;
  raw.recordSize = 0;
  raw.checksSize = 1;
  const bool succeeded = Guarded(false, [&] { return FormatOf(raw.inputKind).read(raw); });
  raw.record = nullptr;
  raw.checksSize = 0;

  // Where no next record was seen, this one reaches as far as it was read.
  if (raw.recordOffset == record.sourceOffset) raw.recordOffset = Z_GetFileOffset(raw.dataFile);
  record.sourceLength = static_cast<uint32_t>(raw.recordOffset - record.sourceOffset);
  if (succeeded) return true;
  Z_CancelFileError();
  DropControlValues(raw);
  return false;
}

[[nodiscard]] bool CopyFileRange(HZFILE file, size_t length, HZFILE output) {
  for (uint8_t piece[4096]; length > 0;) {
    const size_t count = Z_ReadFile(file, piece, std::min(length, sizeof piece), 0);
    if (Z_FileError(file) || !WriteAll(output, {piece, count})) return false;
    length = count > 0 ? length - count : 0;
  }
  return true;
}

}  // namespace

[[nodiscard]] bool OpenRawDataFile(ZKS_RAWDesc& raw, const char* name) {
  raw.recordOffset = 0;
  raw.pendingTag[0] = '\0';
  raw.tagPending = raw.tagLineComplete = 0;
  DropControlValues(raw);
  if (raw.pathFromFile) raw.dataPath[raw.dataPathLength = 0] = '\0';
  if (!name || !*name) return true;

  const std::string path = ResolveDataFileName(raw, name);
  SetFieldText(raw.dataFileName, path);
  CloseDataFile(raw);
  raw.dataFile = Z_OpenFile(path.c_str(), kOpenRead);
  if (!raw.dataFile) return false;
  // A file whose start cannot be understood is not read on; only a text file can still find its next record.
  ScopeExit closeUnreadable([&] {
    if (!raw.tagPending) CloseDataFile(raw);
  });
  if (raw.pathFromFile) {
    const int32_t length = Z_GetFilePath(raw.dataFile, raw.dataPath, sizeof raw.dataPath);
    if (length < 0) return false;
    raw.dataPathLength = length;
  }
  if (!FormatOf(raw.inputKind).start(raw)) return false;
  closeUnreadable.Dismiss();
  return true;
}

bool AbandonDataFile(HZFILE file, int32_t code, const char* text) {
  uint64_t size = 0;
  return Z_GetOpenFileSize(file, &size) && Z_SeekFile(file, size) && FailOnFile(code, text);
}

}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int32_t ZKF_GetRawNextDataFile(ZKS_RAWDesc* raw) {
  if (!raw) return RefuseCall(RawCall::kNextDataFile, -1);
  return Guarded(-1, [&] { return OpenNextDataFile(*raw); });
}

ZKF_NODISCARD int ZKF_ReadRawRecordData(ZKS_RAWDesc* raw, ZKS_RawRecordData* record) {
  if (!raw || !record) return RefuseCall(RawCall::kReadRecord, 0);
  raw->isNewFile = 0;
  if (!raw->dataFile) {
    *record = {};
    if (const int32_t opened = ZKF_GetRawNextDataFile(raw); opened <= 0) return opened == 0;
  }
  if (!ReadRawRecordByKind(*raw, *record)) return 0;
  if (raw->filledCount > 0) {
    // A modification finds its records by their document numbers.
    if (!raw->keepEmpty || record->documentNumber != 0) return 1;
    DropControlValues(*raw);
    return Fail(kErrNoDocumentNumber);
  }
  raw->atEnd = Z_EndOfFile(raw->dataFile);
  if (raw->atEnd) {
    raw->isFinal = raw->listName == nullptr;
    CloseDataFile(*raw);
  }
  return 1;
}

ZKF_NODISCARD int ZKF_SkipRawRecordData(ZKS_RAWDesc* raw, int count) {
  if (!raw) return RefuseCall(RawCall::kSkipRecords, 0);
  if (!raw->dataFile) {
    raw->isNewFile = 0;
    if (const int32_t opened = ZKF_GetRawNextDataFile(raw); opened <= 0) return opened == 0;
  }
  return Guarded(false, [&] {
    for (; count > 0 && !Z_EndOfFile(raw->dataFile); --count) {
      if (!FormatOf(raw->inputKind).skip(*raw)) return false;
    }
    return true;
  });
}

ZKF_NODISCARD int ZKF_SaveRawRecordData(ZKS_RAWDesc* raw, uint64_t offset, int length, HZFILE output) {
  if (!raw) return RefuseCall(RawCall::kSaveRecord, 0);
  if (!raw->dataFile || length <= 0) return 1;
  if (!output) return RefuseCall(RawCall::kSaveRecord, 0);
  const uint64_t resumeOffset = Z_GetFileOffset(raw->dataFile);
  const bool copied = Z_SeekFile(raw->dataFile, offset) && CopyFileRange(raw->dataFile, length, output);
  return Z_SeekFile(raw->dataFile, resumeOffset) && copied;
}
