// A control file and a data file of any kind. Where the control file can be written back as it was read (input and
// database in one character set, and not TRANS input, whose control file is written converted), the file written back
// reads the data to the same records.

#include <qmvkernel/raw_records.h>

#include <cstdlib>

#include "fixtures/engine.h"
#include "fuzz_input.h"
#include "raw/raw_descriptor.h"
#include "raw/raw_value.h"

using namespace qmv;
using namespace qmv::test;

namespace {

struct Reading {
  uint32_t dbCharset, inputCharset, skipped;
  std::string data;
};

RawDescPtr Open(const Reading& reading, const std::string& control) {
  return RawDescPtr(
      ZKF_OpenRawDesc(1, reading.data.c_str(), control.c_str(), 0, reading.dbCharset, reading.inputCharset, nullptr));
}

// The current record's head and values, taken from the descriptor.
std::string TakeRecord(ZKS_RAWDesc& raw, const ZKS_RawRecordData& head) {
  std::string text = std::to_string(head.documentNumber) + ' ' + std::to_string(head.securityCode) + ' ' +
                     std::to_string(head.groupCode) + ' ' + head.password;
  for (uint32_t position = 0; position < raw.controlCount; ++position) {
    ZKS_RawColumnData* values = nullptr;
    if (!ZKF_GetRawColumnData(&raw, 0 - position, 0, 0, &values)) return text + " !" + std::to_string(Z_GetLastError());
    const RawValuePtr owner(values);
    for (const ZKS_RawColumnData* value = values; value; value = value->next)
      text += std::string("|") + value->name + '[' + value->formatName + "]=" + std::string(RawValueText(*value));
  }
  return text;
}

// Every record and every refusal, to the end of the input.
std::vector<std::string> ReadAll(ZKS_RAWDesc& raw, const Reading& reading) {
  std::vector<std::string> records;
  (void)ZKF_SkipRawRecordData(&raw, static_cast<int>(reading.skipped));
  for (ZKS_RawRecordData head; !(raw.atEnd && raw.isFinal);) {
    records.push_back(ZKF_ReadRawRecordData(&raw, &head) ? TakeRecord(raw, head)
                                                         : "!" + std::to_string(Z_GetLastError()));
  }
  return records;
}

// Reads the data through the control file that `raw` writes back, and refuses a reading that differs from its own.
void CompareWrittenBack(ZKS_RAWDesc& raw, const Reading& reading, const std::string& written) {
  if (raw.dbCharset != raw.inputCharset || raw.inputKind == kInputTransport) return;
  std::string name = written;
  if (!ZKF_WriteRawControlFile(&raw, name.data(), static_cast<int>(name.size() + 1), 0)) return;
  const RawDescPtr again = Open(reading, written);
  if (!again || ReadAll(*again, reading) != ReadAll(raw, reading)) std::abort();
}

}  // namespace

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine engine;
  host::Database& database = engine.Define();
  for (const char* type : {"CHAR", "PHRASE", "DOCUMENT", "BIT"}) database.AddColumn(type, type).multiValue = 1;
  engine.host.groups[1] = "g";

  FuzzInput input(data, size);
  Reading reading = {
      .dbCharset = input.ChooseCharset(), .inputCharset = input.ChooseCharset(), .skipped = input.Choose(2)};
  const std::string control = engine.dir.Write("control", input.TakeSection());
  reading.data = engine.dir.Write("data", input.rest);
  if (const RawDescPtr raw = Open(reading, control)) CompareWrittenBack(*raw, reading, engine.dir.PathOf("written"));

  const RawDescPtr raw = Open(reading, control);
  if (!raw) return 0;
  (void)ZKF_SkipRawRecordData(raw.get(), static_cast<int>(reading.skipped));
  for (ZKS_RawRecordData head; !(raw->atEnd && raw->isFinal);) {
    if (ZKF_ReadRawRecordData(raw.get(), &head)) (void)ZKF_GetRawDBColumnData(raw.get(), 1, nullptr);
  }
  std::string written = control;
  (void)ZKF_WriteRawControlFile(raw.get(), written.data(), static_cast<int>(written.size() + 1), 0);
  return 0;
}
