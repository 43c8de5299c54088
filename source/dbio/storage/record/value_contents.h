// What the writing, the reading and the copying of values share: compression, side files and owned files.
#pragma once

#include <string>
#include <string_view>

#include "storage/record/record_values.h"
#include "storage/store.h"

namespace qmv {

// A value's content, borrowed: bytes in memory, or all of a file.
struct ValueContent {
  const void* data = nullptr;  // The bytes, or the file's path.
  uint64_t length = 0;
  bool isFile = false;

  static ValueContent Of(ByteSpan bytes) { return {bytes.data(), bytes.size(), false}; }
  ByteSpan bytes() const { return {static_cast<const uint8_t*>(data), length}; }
  const char* path() const { return static_cast<const char*>(data); }
};

// Owns what a compression or an expansion has made.
using CodecBlock = MemPtr<uint8_t>;

// Refuses a file that is empty or missing.
[[nodiscard]] bool ContentOfFile(const char* path, ValueContent& content);
[[nodiscard]] bool AppendContent(ByteVector& out, const ValueContent& content);

// Whether the value allows it, and its content is long enough for a try.
[[nodiscard]] bool IsWorthPacking(const ZKS_ColumnValue& value, const ValueContent& content);
// Compresses the content with the data file's byte method. When that makes it shorter, `content` becomes the result,
// which lives in `room`, and `gained` is set.
[[nodiscard]] bool PackColumnValue(ZKS_DBStore& store, ValueContent& content, CodecBlock& room, bool& gained);
// Compresses a PHRASE, DOCUMENT or BIT value that storing would compress, on any thread, with an encoder of the data
// file's method. `value.packed` then views `room`. Whatever fails here is left for the storing to meet.
void PackValueAhead(ZKS_ByteCodec& encoder, ZKS_ColumnValue& value, CodecBlock& room);
// The inverse of PackColumnValue.
[[nodiscard]] bool ExpandColumnValue(ZKS_DBStore& store, ValueContent& content, CodecBlock& room);

// The side file of such columns, opened when needed. Null on failure.
[[nodiscard]] ZKS_SideFile* GetSideFile(ZKS_DBStore& store, ColumnType type);

// Images hold the full paths of owned files, which a database outlives when it is moved or renumbered. Gives the path
// that the file has now; one that no owned file could have is damage.
[[nodiscard]] bool MapOwnedFileName(const ZKS_DBStore& store, std::string_view storedPath, std::string& path);

// The character set that the store was opened with, or else that of the host's definition.
[[nodiscard]] bool GetDatabaseCharset(ZKS_DBStore& store, uint32_t& charset);

}  // namespace qmv
