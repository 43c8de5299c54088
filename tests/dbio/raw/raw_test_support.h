// A small database to read raw records for, and what was read as text that a test can compare.
#pragma once

#include <gmock/gmock.h>

#include <map>

#include "fixtures/iso2709.h"
#include "fixtures/temp_dir.h"
#include "fixtures/texts.h"
#include "foundation/errors.h"
#include "host/memory_host.h"
#include "kit/files.h"
#include "raw/raw_descriptor.h"

namespace qmv::test {

using Texts = std::vector<std::string>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The '!' tells a failure from a record, whose text starts with a head field or a column name.
// Code 12 gives "!12".
inline std::string Failure(int32_t code) { return '!' + std::to_string(code); }

// A count of 0 gives an empty string, and NULs in `text` are repeated like other bytes.
inline std::string Repeated(std::string_view text, size_t count) {
  std::string repeated;
  while (count-- > 0) repeated += text;
  return repeated;
}

// The column points into `bytes`.
inline ZKS_RawColumnData TransColumn(std::string_view name, std::string_view bytes, std::string_view format = "",
                                     std::string_view storage = "") {
  // The length is stated, so NULs within the bytes are part of the value.
  ZKS_RawColumnData column = {.length = static_cast<uint32_t>(bytes.size()), .data = const_cast<char*>(bytes.data())};
  host::SetText(column.name, name);
  host::SetText(column.formatName, format);
  host::SetText(column.storageName, storage);
  return column;
}

class RawTest : public ::testing::Test {
 protected:
  enum Column : uint32_t { kCode = 1, kTitle, kBody, kKeys, kImage };

  RawTest() {
    database.AddColumn("CODE", "CHAR", 40);
    database.AddColumn("TITLE", "PHRASE");
    database.AddColumn("BODY", "DOCUMENT");
    database.AddColumn("KEYS", "CHAR", 40).multiValue = 1;
    database.AddColumn("IMAGE", "BIT").multiValue = 1;
    // Lets a record header name its group: "UG=staff" is read as group code 7.
    host.groups[7] = "staff";
  }
  // A test may leave another charset set; the next one starts from UTF-8 again.
  ~RawTest() override { Z_SetLocaleCharset(kCharsetUTF8); }

  // `options` are the lines of the control file.
  RawDescPtr Open(std::string_view data, const std::string& options = "", uint32_t inputCharset = 0) {
    // Both files have fixed names, so a further Open in the same test overwrites them. The result
    // is null if opening fails, which ReadAll reports as an entry.
    return RawDescPtr(ZKF_OpenRawDesc(database.dict.dbId, dir.Write("data", data).c_str(),
                                      dir.Write("control", options).c_str(), 0, database.dict.charset, inputCharset,
                                      nullptr));
  }
  static std::string Kind(std::string_view name) { return "RECORD_FILE_FORMAT = " + std::string(name) + '\n'; }

  // Takes the current record: its head's fields that are set, then "NAME[format]=value" for each value.
  static std::string TakeRecord(ZKS_RAWDesc& raw, const ZKS_RawRecordData& head) {
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : "|") + part; };
    if (head.documentNumber) add("id " + std::to_string(head.documentNumber));
    if (head.securityCode) add("sc " + std::to_string(head.securityCode));
    if (head.groupCode) add("ug " + std::to_string(head.groupCode));
    if (head.password[0]) add(std::string("pwd ") + head.password);
    for (uint32_t position = 0; position < raw.controlCount; ++position) {
      ZKS_RawColumnData* values = nullptr;
      // The position is passed negated, in unsigned arithmetic: 1 becomes 4294967295. A column
      // without values yields no list and so no part of the text.
      EXPECT_TRUE(ZKF_GetRawColumnData(&raw, 0 - position, 0, 0, &values));
      // Frees the whole list at the end of each round, so the text has to be copied out before.
      const RawValuePtr owner(values);
      for (const ZKS_RawColumnData* value = values; value; value = value->next) {
        const std::string format = value->formatName[0] ? std::string("[") + value->formatName + ']' : "";
        add(value->name + format + '=' + std::string(RawValueText(*value)));
      }
    }
    // Taking every column must empty the descriptor; ReadAll relies on this count to tell whether
    // a read gave a record.
    EXPECT_EQ(raw.filledCount, 0u);
    return text;
  }

  // Every record and every failure, to the end of the input.
  static Texts ReadAll(const RawDescPtr& raw) {
    if (!raw) return {"open " + Failure(Z_GetLastError())};
    Texts records;
    // Both flags are needed, since the end of one file is not the end of the input when a list
    // names more.
    for (int reads = 0; !(raw->atEnd && raw->isFinal); ++reads) {
      // Reads that give no record count too. What was read so far is dropped, so that a test can
      // compare with this one entry.
      if (reads == 10'000) return {"endless"};
      ZKS_RawRecordData head;
      if (!ZKF_ReadRawRecordData(raw.get(), &head)) {
        records.push_back(Failure(Z_GetLastError()));
        EXPECT_EQ(raw->filledCount, 0u);
      } else if (raw->filledCount > 0) {
        // A read may succeed without any value, as for a separator with nothing behind it, and
        // then adds no entry.
        records.push_back(TakeRecord(*raw, head));
      }
    }
    return records;
  }

  // The bytes that `write` puts into a new file.
  template <typename Write>
  std::string Written(Write write) {
    // The temporary FilePtr lives to the end of this statement, so the file is closed before it is
    // read back.
    write(FilePtr(Z_CreateFile(dir.PathOf("written").c_str())).get());
    return dir.Read("written");
  }

  // Records of text columns.
  std::string TransFile(const std::vector<Fields>& records, bool withHeader = false) {
    return Written([&](HZFILE file) {
      for (const Fields& fields : records) {
        // A zeroed head has no document number, codes or password, so TakeRecord shows only the
        // columns.
        const ZKS_RawRecordData head = {};
        EXPECT_TRUE(ZKF_WriteTRANSRecord(&head, file, withHeader));
        for (const auto& [name, text] : fields) {
          const ZKS_RawColumnData column = TransColumn(name, text);
          EXPECT_TRUE(ZKF_WriteTRANSColumn(&column, file, 0, 0, nullptr));
        }
      }
    });
  }

  // The order matters: `database` is made from `host` and `dir`, and, as members are destroyed in
  // reverse, the directory outlives both.
  TempDir dir;
  host::MemoryHost host;
  host::Database& database = host.AddDatabase(1, dir.path());
};

}  // namespace qmv::test
