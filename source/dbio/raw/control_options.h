// The options of the load control file. One table serves its reader and its writer.
#pragma once

#include <qmvkernel/raw_records.h>

#include <optional>
#include <span>
#include <string>

namespace qmv {

enum class [[nodiscard]] OptionResult{kTaken, kInvalid, kFailed};

// A control file being written.
struct ControlWriter {
  const ZKS_RAWDesc& raw;
  bool converted;  // The file will go with data in the database's character set.
  bool failed = false;
};

// No text: the option needs no line.
using OptionText = std::optional<std::string>;

struct ControlOption {
  const char* name;
  OptionResult (*read)(ZKS_RAWDesc& raw, const std::string& value);
  OptionText (*write)(ControlWriter& writer);
};

// In the order in which they are written.
std::span<const ControlOption> ControlOptions();

// The one option whose line may be of any length.
constexpr const char* kColumnSequenceOption = "COLUMN_NAME_SEQUENCE";

void SetDefaultOptions(ZKS_RAWDesc& raw);
[[nodiscard]] bool SetInputKind(ZKS_RAWDesc& raw, const std::string& kindName);

}  // namespace qmv
