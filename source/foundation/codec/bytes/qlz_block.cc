#include "codec/bytes/qlz_block.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace qmv {
namespace {

constexpr uint8_t kFixedFlags = 0x54;
constexpr uint8_t kPackedFlag = 1;
constexpr uint8_t kLongHeaderFlag = 2;
constexpr size_t kShortHeaderSize = 3;
constexpr size_t kLongHeaderSize = 9;
constexpr size_t kMinLongChunk = 216;
constexpr size_t kMinPackedBody = 9;

constexpr uint32_t kControlItems = 31;
constexpr uint32_t kControlMark = 1u << kControlItems;
constexpr size_t kMinMatch = 3;
constexpr size_t kMaxShortMatch = 17;
constexpr size_t kMaxMatch = 255;
constexpr size_t kLengthBias = 2;
constexpr size_t kMaxYield = kMaxMatch / 3;  // Plain bytes for one byte of a body.

// Counted from a chunk's end: the encoder seeks no match in the last 16 bytes, the decoder expects none after a
// literal in the last 11, and the last 4 are literals that no match covers.
constexpr size_t kUnsearchedTail = 16;
constexpr size_t kLiteralTail = 11;
constexpr size_t kUnmatchedTail = 4;

uint32_t ThreeBytesAt(const uint8_t* text) { return LoadLE<uint16_t>(text) | text[2] << 16; }
uint32_t SlotOf(uint32_t threeBytes) { return (threeBytes >> 12 ^ threeBytes) & 0xFFF; }

// What a slot keeps of a position. The text is the history of 100000 bytes or one chunk, which the encoder takes of
// fewer than UINT32_MAX - kQLZMaxGrowth bytes and whose size the decoder reads from a word of 32 bits: so a position
// fits the slot and never reads as kNoPosition.
uint32_t SlotPosition(size_t position) { return static_cast<uint32_t>(position); }

// A chunk within the text that its matches may name.
template <typename Byte>
struct PlacedChunk {
  Byte* text;
  size_t start;
  size_t end;
};

class BodyWriter {
 public:
  explicit BodyWriter(uint8_t* body) : body_(body), control_(body), next_(body + sizeof(uint32_t)) {}

  size_t size() const { return next_ - body_; }
  [[nodiscard]] bool ControlIsFull() const { return items_ == kControlItems; }

  void PutLiteral(uint8_t byte) {
    BeginItem(false);
    *next_++ = byte;
  }

  void PutMatch(uint32_t slot, size_t length) {
    BeginItem(true);
    const bool isShort = length <= kMaxShortMatch;
    StoreLE<uint16_t>(next_, slot << 4 | (isShort ? length - kLengthBias : 0));
    next_ += sizeof(uint16_t);
    if (!isShort) *next_++ = static_cast<uint8_t>(length);
  }

  size_t Finish() {
    StoreLE<uint32_t>(control_, flags_);
    while (size() < kMinPackedBody) *next_++ = 0;
    return size();
  }

 private:
  void BeginItem(bool isMatch) {
    if (ControlIsFull()) {
      StoreLE<uint32_t>(control_, flags_);
      control_ = next_;
      next_ += sizeof(uint32_t);
      flags_ = kControlMark;
      items_ = 0;
    }
    flags_ |= uint32_t{isMatch} << items_++;
  }

  uint8_t* body_;
  uint8_t* control_;
  uint8_t* next_;
  uint32_t flags_ = kControlMark;
  uint32_t items_ = 0;
};

// The decoder's table lags two positions behind. So a nearer match is taken only inside a run of one byte, where the
// older position that the decoder has in the slot holds the same text.
[[nodiscard]] bool DecoderCanFollow(PlacedChunk<const uint8_t> chunk, size_t position, size_t earlier,
                                    size_t literals) {
  if (position - earlier >= kMinMatch) return true;
  if (position - earlier != 1 || literals < kMinMatch || position <= chunk.start + kMinMatch) return false;
  const uint8_t* const here = chunk.text + position;
  return std::all_of(here - kMinMatch, here + kMinMatch + 1, [here](uint8_t byte) { return byte == *here; });
}

// Past the middle of a chunk, the body must have saved a thirty-second.
[[nodiscard]] bool IsHopeless(size_t done, size_t chunkSize, size_t bodySize) {
  return done > chunkSize / 2 && bodySize > done - done / 32;
}

// Returns the body's size, or 0 when the chunk is better stored.
size_t PackBody(PlacedChunk<const uint8_t> chunk, uint8_t* body, QLZHistory& history) {
  const auto [text, start, end] = chunk;
  BodyWriter writer(body);
  size_t position = start;
  for (size_t literals = 0; position + kUnsearchedTail < end;) {
    if (writer.ControlIsFull() && IsHopeless(position - start, end - start, writer.size())) return 0;
    const uint32_t threeBytes = ThreeBytesAt(text + position);
    const uint32_t slot = SlotOf(threeBytes);
    const uint32_t earlier = std::exchange(history.slots[slot], SlotPosition(position));
    if (earlier == QLZHistory::kNoPosition || ThreeBytesAt(text + earlier) != threeBytes ||
        !DecoderCanFollow(chunk, position, earlier, literals)) {
      writer.PutLiteral(text[position++]);
      ++literals;
      continue;
    }
    const size_t limit = std::min(kMaxMatch, end - position - kUnmatchedTail);
    size_t length = kMinMatch;
    while (length < limit && text[earlier + length] == text[position + length]) ++length;
    writer.PutMatch(slot, length);
    position += length;
    literals = 0;
  }
  for (; position < end; ++position) {
    if (position + kUnmatchedTail <= end) history.slots[SlotOf(ThreeBytesAt(text + position))] = SlotPosition(position);
    writer.PutLiteral(text[position]);
  }
  return writer.Finish();
}

void WriteHeader(uint8_t* block, bool packed, size_t headerSize, size_t bodySize, size_t chunkSize) {
  block[0] = kFixedFlags | (packed ? kPackedFlag : 0);
  if (headerSize == kShortHeaderSize) {
    block[1] = static_cast<uint8_t>(headerSize + bodySize);
    block[2] = static_cast<uint8_t>(chunkSize);
    return;
  }
  block[0] |= kLongHeaderFlag;
  // QLZCompressBlock takes no chunk that would grow past UINT32_MAX bytes.
  StoreLE<uint32_t>(block + 1, static_cast<uint32_t>(headerSize + bodySize));
  StoreLE<uint32_t>(block + 1 + sizeof(uint32_t), static_cast<uint32_t>(chunkSize));
}

// Every read of the body and every copy is checked, so any bytes may be given to it.
class BodyReader {
 public:
  BodyReader(ByteSpan body, PlacedChunk<uint8_t> chunk, QLZHistory& history)
      : next_(body.data()),
        bodyEnd_(body.data() + body.size()),
        text_(chunk.text),
        position_(chunk.start),
        unhashed_(chunk.start),
        end_(chunk.end),
        history_(history) {}

  [[nodiscard]] bool Unpack() {
    for (;;) {
      if (control_ == kSpentControl) {
        if (!HasWord()) return false;
        control_ = LoadLE<uint32_t>(next_);
        next_ += sizeof(uint32_t);
      }
      if (!HasWord()) return false;
      if (control_ & 1) {
        if (!CopyMatch()) return false;
      } else if (position_ + kLiteralTail < end_) {
        CopyLiterals();
      } else {
        return CopyTail();
      }
    }
  }

 private:
  static constexpr uint32_t kSpentControl = 1;

  [[nodiscard]] bool HasWord() const { return bodyEnd_ - next_ >= ptrdiff_t{sizeof(uint32_t)}; }

  // Enters the positions that are followed by at least `known` bytes before `limit`.
  void Hash(size_t limit, size_t known) {
    for (; unhashed_ + known <= limit; ++unhashed_) {
      history_.slots[SlotOf(ThreeBytesAt(text_ + unhashed_))] = SlotPosition(unhashed_);
    }
  }

  void CopyLiterals() {
    const int count = std::min<int>(std::countr_zero(control_), sizeof(uint32_t));
    std::memcpy(text_ + position_, next_, sizeof(uint32_t));
    control_ >>= count;
    next_ += count;
    position_ += count;
    Hash(position_, kMinMatch);
  }

  [[nodiscard]] bool CopyMatch() {
    const auto item = LoadLE<uint16_t>(next_);
    next_ += sizeof item;
    control_ >>= 1;
    const size_t length = item & 0xF ? (item & 0xF) + kLengthBias : *next_++;
    const size_t from = history_.slots[item >> 4];
    if (from + kMinMatch > position_ || length < kMinMatch || position_ + length + kUnmatchedTail > end_) return false;
    uint8_t* const text = text_;
    for (size_t i = 0, to = position_; i < length; ++i) text[to + i] = text[from + i];
    Hash(position_, 0);
    unhashed_ = position_ += length;
    return true;
  }

  [[nodiscard]] bool CopyTail() {
    for (; position_ < end_; control_ >>= 1) {
      if (control_ == kSpentControl) {
        if (!HasWord()) return false;
        next_ += sizeof(uint32_t);
        control_ = kControlMark;
      }
      if (next_ == bodyEnd_) return false;
      text_[position_++] = *next_++;
    }
    Hash(end_, kUnmatchedTail);
    return true;
  }

  const uint8_t* next_;
  const uint8_t* bodyEnd_;
  uint32_t control_ = kSpentControl;
  uint8_t* text_;
  size_t position_;
  size_t unhashed_;
  size_t end_;
  QLZHistory& history_;
};

[[nodiscard]] bool FitsHistory(const QLZHistory& history, size_t chunkSize) {
  return history.used + chunkSize <= QLZHistory::kSize;
}

}  // namespace

QLZHeader::QLZHeader(const uint8_t* block) : packed(block[0] & kPackedFlag) {
  const bool isLong = block[0] & kLongHeaderFlag;
  headerSize = isLong ? kLongHeaderSize : kShortHeaderSize;
  blockSize = isLong ? LoadLE<uint32_t>(block + 1) : block[1];
  chunkSize = isLong ? LoadLE<uint32_t>(block + 1 + sizeof(uint32_t)) : block[2];
}

[[nodiscard]] bool QLZHeader::IsPlausible() const {
  constexpr size_t kSlack = 512;
  return chunkSize > 0 && blockSize >= kQLZMinBlockSize && blockSize <= chunkSize + chunkSize / 8 + kSlack &&
         chunkSize <= (blockSize - headerSize) * (packed ? kMaxYield : 1);
}

size_t QLZCompressBlock(ByteSpan chunk, uint8_t* block, QLZHistory& history) {
  if (chunk.empty() || chunk.size() > UINT32_MAX - kQLZMaxGrowth) return 0;
  const size_t headerSize = chunk.size() < kMinLongChunk ? kShortHeaderSize : kLongHeaderSize;
  uint8_t* const body = block + headerSize;
  size_t bodySize = 0;
  if (FitsHistory(history, chunk.size())) {
    const size_t start = std::exchange(history.used, history.used + chunk.size());
    std::ranges::copy(chunk, history.bytes + start);
    bodySize = PackBody({history.bytes, start, history.used}, body, history);
    if (bodySize == 0) history.ClearSlots();
  } else {
    history.Reset();
    bodySize = PackBody({chunk.data(), 0, chunk.size()}, body, history);
    history.ClearSlots();
  }
  const bool packed = bodySize > 0;
  if (!packed) bodySize = std::ranges::copy(chunk, body).out - body;
  WriteHeader(block, packed, headerSize, bodySize, chunk.size());
  return headerSize + bodySize;
}

size_t QLZDecompressBlock(ByteSpan block, uint8_t* chunk, QLZHistory& history) {
  if (block.size() < kQLZMinBlockSize) return 0;
  const QLZHeader header(block.data());
  if (!header.IsPlausible() || header.blockSize > block.size()) return 0;
  const ByteSpan body = block.subspan(header.headerSize, header.blockSize - header.headerSize);
  const size_t size = header.chunkSize;
  const auto unpack = [&](uint8_t* text, size_t start) {
    if (header.packed) return BodyReader(body, {text, start, start + size}, history).Unpack();
    std::memcpy(text + start, body.data(), size);
    return true;
  };
  if (FitsHistory(history, size)) {
    if (!unpack(history.bytes, history.used)) return 0;
    std::memcpy(chunk, history.bytes + history.used, size);
    history.used += size;
    return size;
  }
  history.Reset();
  const bool valid = (header.packed || body.size() == size) && unpack(chunk, 0);
  history.ClearSlots();
  return valid ? size : 0;
}

}  // namespace qmv
