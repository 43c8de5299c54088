// A record on its way through the stages of a load or a copy, and its conversion.
//
// Whatever needs no other record is converted ahead; DATE, NUMBER and CHAR columns wait for the stage that stores. A
// failure travels with the unit, so that rejections are told in the order of the input, and with the error that one
// thread, converting from the last column to the first, would have met first.
#pragma once

#include "load/copy_source.h"
#include "load/record_conversion.h"
#include "raw/raw_value.h"
#include "storage/record/value_contents.h"

namespace qmv {

struct UnitColumn {
  RawValuePtr raw;
  RecordDraft converted;
};

struct RecordUnit {
  enum class State {
    kRead,
    kUnread,     // The error says why.
    kInputLost,  // Likewise, and nothing more can be read.
  };

  State state = State::kRead;
  ZKS_RawRecordData head = {};      // Of raw input.
  SourceRecord source;              // Of a copy.
  std::vector<UnitColumn> columns;  // As in the column table.
  std::vector<CodecBlock> packedValues;

  std::unique_ptr<S_ErrorState> error;
  size_t firstSoundColumn = 0;  // With an error: one more than the place of the column that it belongs to.

  void KeepError() { Z_SaveError((error = std::make_unique<S_ErrorState>()).get()); }
};

// Takes the values of the record just read from the raw descriptor.
void TakeRawValues(ZKS_RAWDesc& raw, const ColumnTable& table, RecordUnit& unit);

// The PHRASE, DOCUMENT and BIT columns.
void ConvertDocumentsAhead(DocumentConverter& converter, const ColumnTable& table, RecordUnit& unit);

// Compresses what that has converted, to spare the store the work.
void PackValuesAhead(ZKS_ByteCodec& encoder, RecordUnit& unit);

// Converts the other columns, and puts all values into `record`. False, with the last error, rejects it.
[[nodiscard]] bool CompleteRecord(ZKS_LoadContext& context, RecordUnit& unit, RecordDraft& record);

}  // namespace qmv
