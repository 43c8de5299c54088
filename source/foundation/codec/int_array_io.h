// The stream between rows of 32-bit values and an integer method.
//
// Sorted rows share their leading columns. Each row but the first is therefore handed to the method as its differences
// from the row before, up to and including the first column that differs; the later columns pass unchanged. Ascending,
// (5, 10) (5, 12) (7, 3) (7, 3) become 5 10 0 2 2 3 0 0. Differences wrap modulo 2^32.
#pragma once

#include "codec/word_io.h"

namespace qmv {

enum class RowOrder { kPlain, kAscending, kDescending };

struct ZKS_IntArrayIO {
  ZKS_WordIO words;  // What the method reads or writes; its callback transforms the rows.

  RowOrder order = RowOrder::kPlain;
  size_t columns = 0;
  StreamIOProc proc = nullptr;  // The source or sink of the rows, counting in values.
  void* context = nullptr;
  int error = 0;
  bool failed = false;  // The source has ended, or the sink took less than it was given.

  MemPtr<uint32_t> previous;  // The row before, overwritten column by column.
  size_t column = 0;          // Of the next value.
  bool differs = true;        // The rest of the current row passes unchanged.

  MemPtr<uint32_t> rows;  // A sink's rebuilt values; only whole rows leave.
  size_t rowValues = 0;
};

// A reader is a source of rows for an encoder, a writer a sink for a decoder. Null for a null callback, fewer than one
// column, or no memory.
[[nodiscard]] ZKS_IntArrayIO* OpenIntArrayIO(StreamMode mode, RowOrder order, StreamIOProc proc, void* context,
                                             int32_t columns);
void ResetIntArrayIO(ZKS_IntArrayIO& stream);

// Hands a sink's last whole rows on. False when the stream has failed.
[[nodiscard]] bool FinishIntArrayIO(ZKS_IntArrayIO& stream);
void CloseIntArrayIO(ZKS_IntArrayIO* stream, bool abort, int* error);

}  // namespace qmv
