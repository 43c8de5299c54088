// A control file and a data file of any kind.

#include <qmvkernel/raw_records.h>

#include "fixtures/engine.h"
#include "fuzz_input.h"

using namespace qmv::test;

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine engine;
  host::Database& database = engine.Define();
  for (const char* type : {"CHAR", "PHRASE", "DOCUMENT", "BIT"}) database.AddColumn(type, type).multiValue = 1;
  engine.host.groups[1] = "g";

  FuzzInput input(data, size);
  const uint32_t dbCharset = input.ChooseCharset(), inputCharset = input.ChooseCharset(), skipped = input.Choose(2);
  const std::string control = engine.dir.Write("control", input.TakeSection()),
                    file = engine.dir.Write("data", input.rest);
  ZKS_RAWDesc* raw = ZKF_OpenRawDesc(1, file.c_str(), control.c_str(), 0, dbCharset, inputCharset, nullptr);
  if (!raw) return 0;
  (void)ZKF_SkipRawRecordData(raw, static_cast<int>(skipped));
  for (ZKS_RawRecordData head; !(raw->atEnd && raw->isFinal);) {
    if (ZKF_ReadRawRecordData(raw, &head)) (void)ZKF_GetRawDBColumnData(raw, 1, nullptr);
  }
  std::string written = control;
  (void)ZKF_WriteRawControlFile(raw, written.data(), static_cast<int>(written.size() + 1), 0);
  ZKF_CloseRawDesc(raw);
  return 0;
}
