/*
 * Carries rows of 32-bit values between the caller's callback and a word stream, as differences on
 * the method's side. Opening hangs one callback on the word stream: a plain one, a reader that
 * turns rows into differences, or a writer that rebuilds them. `previous`, `column` and `differs`
 * outlive a callback, so a batch may end in the middle of a row. A writer holds rebuilt rows back,
 * so it has to be finished before its sink has them all.
 */
#include "codec/int_array_io.h"

#include <cstring>

#include "codec/allocation.h"

namespace qmv {
namespace {

// A sink hands its rows on once it holds so many values.
constexpr size_t kRowBatch = 1024;

// Moves values to or from the caller, unchanged.
size_t PassPlain(void* values, size_t count, void* context, int* error) {
  auto& stream = *static_cast<ZKS_IntArrayIO*>(context);
  const size_t moved = stream.failed ? 0 : stream.proc(values, count, stream.context, &stream.error);
  stream.failed = moved != count || stream.error;
  *error = stream.error;
  return moved;
}

// Unlike a plain source, this one may deliver its rows in pieces of any size.
size_t ReadRows(ZKS_IntArrayIO& stream, uint32_t* values, size_t count) {
  size_t delivered = 0;
  while (delivered < count && !stream.failed) {
    const size_t piece = stream.proc(values + delivered, count - delivered, stream.context, &stream.error);
    // The size is checked before it is added, or `count - delivered` could wrap and the next piece
    // land outside the buffer.
    stream.failed = piece == 0 || piece > count - delivered || stream.error;
    if (!stream.failed) delivered += piece;
  }
  return delivered;
}

size_t ReadIntArrayDelta(void* buffer, size_t count, void* context, int* error) {
  auto& stream = *static_cast<ZKS_IntArrayIO*>(context);
  auto* const words = static_cast<uint32_t*>(buffer);
  const size_t delivered = ReadRows(stream, words, count);
  const bool ascends = stream.order == RowOrder::kAscending;
  for (uint32_t& word : std::span(words, delivered)) {
    // The original value is kept even after the row has differed, because the next row is compared
    // in all columns. Descending, (9, 4) (9, 1) (6, 8) become 9 4 0 3 3 8.
    const uint32_t before = std::exchange(stream.previous.get()[stream.column], word);
    if (!stream.differs) {
      word = ascends ? word - before : before - word;
      stream.differs = word != 0;
    }
    if (++stream.column == stream.columns) {
      stream.column = 0;
      stream.differs = false;
    }
  }
  *error = stream.error;
  return delivered;
}

void FlushWholeRows(ZKS_IntArrayIO& stream) {
  // `column` counts the values of the row that has only begun. With 3 columns, 7 values held and
  // `column` at 1, 6 leave and 1 moves to the front.
  const size_t whole = stream.rowValues - stream.column;
  if (whole > 0 && !stream.failed) {
    stream.failed = stream.proc(stream.rows.get(), whole, stream.context, &stream.error) != whole || stream.error;
  }
  // This happens after a failure too, so the buffer still empties while the writer goes on taking
  // values.
  std::memmove(stream.rows.get(), stream.rows.get() + whole, stream.column * sizeof(uint32_t));
  stream.rowValues = stream.column;
}

size_t WriteIntArrayDelta(void* buffer, size_t count, void* context, int* error) {
  auto& stream = *static_cast<ZKS_IntArrayIO*>(context);
  const bool ascends = stream.order == RowOrder::kAscending;
  for (const uint32_t word : std::span(static_cast<const uint32_t*>(buffer), count)) {
    uint32_t& value = stream.previous.get()[stream.column];
    value = stream.differs ? word : ascends ? value + word : value - word;
    // Set only after the value is rebuilt, since the first word that is not 0 is itself still a
    // difference.
    stream.differs |= word != 0;
    stream.rows.get()[stream.rowValues++] = value;
    if (++stream.column == stream.columns) {
      stream.column = 0;
      stream.differs = false;
      if (stream.rowValues >= kRowBatch) FlushWholeRows(stream);
    }
  }
  *error = stream.error;
  return count;
}

[[nodiscard]] bool AllocateRows(ZKS_IntArrayIO& stream, StreamMode mode) {
  stream.previous = AllocZeroed<uint32_t>(stream.columns);
  if (!stream.previous || mode == kStreamRead) return stream.previous != nullptr;
  // A flush waits for the end of a row, so fewer than kRowBatch values can be joined by one whole
  // row.
  stream.rows = AllocZeroed<uint32_t>(kRowBatch + stream.columns);
  return stream.rows != nullptr;
}

}  // namespace

[[nodiscard]] ZKS_IntArrayIO* OpenIntArrayIO(StreamMode mode, RowOrder order, StreamIOProc proc, void* context,
                                             int32_t columns) {
  ZKS_IntArrayIO* stream = proc && columns >= 1 ? NewObject<ZKS_IntArrayIO>() : nullptr;
  if (!stream) return nullptr;
  stream->order = order;
  stream->columns = columns;
  stream->proc = proc;
  stream->context = context;
  if (order == RowOrder::kPlain) {
    AttachProc(stream->words, mode, PassPlain, stream);
    return stream;
  }
  AttachProc(stream->words, mode, mode == kStreamWrite ? WriteIntArrayDelta : ReadIntArrayDelta, stream);
  if (AllocateRows(*stream, mode)) return stream;
  DeleteObject(stream);
  return nullptr;
}

// The previous row may stay: the first row overwrites it without looking at it.
void ResetIntArrayIO(ZKS_IntArrayIO& stream) {
  ResetWordIO(stream.words);
  stream.error = 0;
  stream.failed = false;
  stream.column = stream.rowValues = 0;
  // Makes the next row a first row, which passes unchanged.
  stream.differs = true;
}

[[nodiscard]] bool FinishIntArrayIO(ZKS_IntArrayIO& stream) {
  if (stream.failed || stream.words.mode == kStreamRead) return !stream.failed;
  // The word stream comes first, so that whatever it still hands on reaches `rows` before the
  // flush.
  if (!FinishWordIO(stream.words)) return false;
  if (stream.rows) FlushWholeRows(stream);
  return !stream.failed;
}

void CloseIntArrayIO(ZKS_IntArrayIO* stream, bool abort, int* error) {
  if (!stream) return;
  if (!abort) (void)FinishIntArrayIO(*stream);  // A failure to finish shows in `error`.
  // A sink that failed without a code reports 1. A reader's `failed` may just mean the end of its
  // source, so it reports 0.
  if (error) *error = stream->error ? stream->error : stream->words.mode == kStreamWrite && stream->failed;
  DeleteObject(stream);
}

}  // namespace qmv
