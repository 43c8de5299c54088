#include "raw/control_file.h"

#include <zunkit/text.h>

#include "foundation/column_type.h"
#include "foundation/errors.h"
#include "kit/files.h"
#include "raw/column_controls.h"
#include "raw/control_options.h"
#include "raw/refusals.h"
#include "raw/text_lines.h"

namespace qmv {
namespace {

constexpr size_t kMaxOptionLine = 1023;
constexpr int32_t kRepeatRuleUnset = -1;

OptionResult ApplyOptionLine(ZKS_RAWDesc& raw, const std::string& line) {
  if (line.starts_with('#')) return OptionResult::kTaken;
  // A NUL would end the line for the readers of names and values, and what stands behind it would be lost unseen.
  if (line.find('\0') != std::string::npos) return OptionResult::kInvalid;
  if (Z_GetValidStrOffset(line.c_str(), -1, nullptr) < 0) return OptionResult::kTaken;
  for (const ControlOption& option : ControlOptions()) {
    int32_t length = 0;
    const int32_t offset = Z_GetValueStrOffset(line.c_str(), option.name, &length);
    if (offset <= 0) continue;
    if (line.size() > kMaxOptionLine && std::string_view(option.name) != kColumnSequenceOption) break;
    return option.read(raw, line.substr(offset, length));
  }
  return OptionResult::kInvalid;
}

[[nodiscard]] bool ReadOptionLines(ZKS_RAWDesc& raw, const char* controlFile) {
  const FilePtr file(Z_OpenFile(controlFile, kOpenRead));
  if (!file) return false;
  SkipUTF8Signature(raw, file.get());
  std::string line;
  for (uint32_t number = 1; ReadWholeLine(file.get(), line); ++number) {
    const OptionResult result = ApplyOptionLine(raw, line);
    if (result == OptionResult::kInvalid) return Fail(kErrBadControlLine, "Line: " + std::to_string(number));
    if (result == OptionResult::kFailed) return false;
  }
  return !Z_FileError(file.get());
}

[[nodiscard]] bool ListsOneTextColumnAtMost(const ZKS_RAWDesc& raw) {
  return raw.listedCount == 0 || (raw.listedCount == 1 && IsTextType(ColumnTypeOf(raw.controls[0].column)));
}

[[nodiscard]] bool ReadControlFile(ZKS_RAWDesc& raw, const char* controlFile) {
  raw.checkTextIterative = kRepeatRuleUnset;
  if (!ReadOptionLines(raw, controlFile)) return false;
  if (raw.checkTextIterative == kRepeatRuleUnset)
    raw.checkTextIterative = raw.inputKind == kInputXML ? kRepeatJoin1 : kRepeatKeepsLast;
  return raw.inputKind != kInputFullText || ListsOneTextColumnAtMost(raw) ||
         Fail(kErrBadControlLine, kColumnSequenceOption);
}

[[nodiscard]] bool ComposeOptionLines(const ZKS_RAWDesc& raw, bool converted, std::string& lines) {
  ControlWriter writer = {raw, converted || raw.inputKind == kInputTransport};
  for (const ControlOption& option : ControlOptions()) {
    if (const OptionText value = option.write(writer)) lines += std::string(option.name) + " = " + *value + '\n';
    if (writer.failed) return false;
  }
  return true;
}

// A failure leaves no file behind.
[[nodiscard]] bool WriteControlFile(FilePtr file, const std::string& lines) {
  if (!file) return false;
  const std::string path = Z_GetFileName(file.get());
  if (WriteAll(file.get(), lines) && CloseWrittenFile(file)) return true;
  file.reset();
  DeleteFileQuietly(path.c_str());
  return false;
}

}  // namespace

[[nodiscard]] bool ParseRawControlFile(ZKS_RAWDesc& raw, const char* controlFile, const char* kindName) {
  SetDefaultOptions(raw);
  if (controlFile && *controlFile) {
    if (!ReadControlFile(raw, controlFile)) return false;
  } else if (kindName && *kindName && !SetInputKind(raw, kindName)) {
    return false;
  }
  return raw.controlCount > 0 || AddDefaultColumnCtrls(raw);
}

}  // namespace qmv

// A name of the caller's own is the file to write; a temporary one is written through the handle that made it, so that
// nothing laid under it meanwhile is written through. The lines are composed before any file is touched: an option
// that cannot be spelled leaves a file of the caller's as it was.
ZKF_NODISCARD int ZKF_WriteRawControlFile(ZKS_RAWDesc* raw, char* fileName, int size, int converted) {
  if (!raw || !fileName) return qmv::RefuseCall(qmv::RawCall::kWriteControlFile, 0);
  return qmv::Guarded(false, [&] {
    std::string lines;
    if (!qmv::ComposeOptionLines(*raw, converted, lines)) return false;
    qmv::FilePtr file(*fileName == '\0' ? Z_CreateTempFile(fileName, std::max(size, 0), nullptr, nullptr)
                                        : Z_CreateFile(fileName));
    return qmv::WriteControlFile(std::move(file), lines);
  });
}
