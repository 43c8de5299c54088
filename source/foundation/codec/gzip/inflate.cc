// The GZIP decoder.

#include "codec/gzip/decode_table.h"
#include "codec/gzip/gzip.h"

namespace qmv::deflate {
namespace {

using MainTable = DecodeTable<kFixedMainSymbols, 11>;
using DistanceTable = DecodeTable<kFixedDistanceSymbols, 8>;
using HeaderTable = DecodeTable<kHeaderSymbols, kMaxHeaderCodeWidth>;

constexpr DecodedSymbol Literal(uint16_t value) { return {.kind = SymbolKind::kLiteral, .value = value}; }
constexpr DecodedSymbol RangeSymbol(Range range) {
  return {.extraBits = range.extraBits, .kind = SymbolKind::kRange, .value = range.base};
}

// Symbols 286 and 287 of the fixed code get no meaning here and stay kInvalid, so FillWindow
// refuses them. Distance symbols 30 and 31 stay invalid in the same way.
constexpr auto kMainMeanings = [] {
  MainTable::Meanings meanings{};
  for (uint16_t byte = 0; byte < kEndOfBlock; ++byte) meanings[byte] = Literal(byte);
  meanings[kEndOfBlock].kind = SymbolKind::kEnd;
  std::ranges::transform(kLengthRanges, meanings.begin() + kFirstLengthSymbol, RangeSymbol);
  return meanings;
}();

constexpr auto kDistanceMeanings = [] {
  DistanceTable::Meanings meanings{};
  std::ranges::transform(kDistanceRanges, meanings.begin(), RangeSymbol);
  return meanings;
}();

constexpr auto kHeaderMeanings = [] {
  HeaderTable::Meanings meanings{};
  for (uint16_t symbol = 0; symbol < kHeaderSymbols; ++symbol) meanings[symbol] = Literal(symbol);
  return meanings;
}();

struct BlockTables {
  MainTable main;
  DistanceTable distance;

  // Spare codes are allowed because a block may use a single distance, or none at all. A bit
  // pattern that no code claims then decodes as kInvalid.
  constexpr bool Build(ByteSpan mainWidths, ByteSpan distanceWidths) {
    return main.Build(mainWidths, kMainMeanings, true) && distance.Build(distanceWidths, kDistanceMeanings, true);
  }
};

constexpr auto kFixedTables = [] {
  BlockTables tables;
  tables.Build(kFixedMainWidths, kFixedDistanceWidths);
  return tables;
}();

// Reads bits lowest first. The hot loops work on a copy of it, which the compiler can keep in registers.
//
// Past the end of the data it gives zeros and goes into debt; the next Refill, and Overran, tell.
class BitReader {
 public:
  explicit BitReader(ZKS_ByteIO& source) : source_(&source), next_(source.next), end_(source.end) {}

  // Makes 56 bits available, which is enough for a whole match, or all that are left.
  [[gnu::always_inline]] bool Refill() {
    if (end_ - next_ >= 8) [[likely]] {
      // The load also fills the bits above `count_`, though their bytes are not yet counted as
      // read. The next load puts the same bits in the same places, so the OR does no harm. With 13
      // bits held, (63 - 13) >> 3 moves on 6 bytes, and 13 | 56 is 61, which is 13 + 48.
      bits_ |= LoadLE<uint64_t>(next_) << count_;
      next_ += (63 - count_) >> 3;
      count_ |= kMaxHeldBits;
      return true;
    }
    // Must come before the loop, which cannot shift by a negative count.
    if (Overran()) return false;
    // Near the end of a buffer, bytes go in singly. Running dry here is no failure, since the last
    // codes may need fewer bits than a full refill.
    for (; count_ < kMaxHeldBits && (next_ != end_ || FetchMore()); count_ += 8) bits_ |= uint64_t{*next_++} << count_;
    return true;
  }

  [[nodiscard]] bool Overran() const { return count_ < 0; }
  [[nodiscard]] bool Holds(uint32_t width) const { return count_ >= width; }

  // Checks nothing: taking more than is held makes `count_` negative. A width of 0 gives 0, which
  // suits ranges without extra bits.
  uint32_t Take(uint32_t width) {
    const auto value = static_cast<uint32_t>(bits_ & ((uint64_t{1} << width) - 1));
    bits_ >>= width;
    count_ -= width;
    return value;
  }

  template <typename Table>
  DecodedSymbol TakeSymbol(const Table& table) {
    const DecodedSymbol symbol = table.Find(bits_);
    Take(symbol.width);
    return symbol;
  }

  // Bits arrive in whole bytes, so `count_ & 7` is what remains of the current byte. With 56 bits
  // held, taking the 3 bits of a block's start leaves 53, and 5 are skipped.
  void SkipToByte() { Take(count_ & 7); }

  // At a byte boundary.
  [[nodiscard]] bool TakeBytes(uint8_t* bytes, size_t count) {
    for (; count > 0 && count_ > 0; --count) *bytes++ = static_cast<uint8_t>(Take(8));
    if (count == 0) return true;
    // Bits above `count_` may belong to bytes that `next_` has yet to pass. Those bytes are now
    // copied directly, so leftovers would corrupt the next Refill.
    bits_ = 0;
    source_->next = next_;
    const bool whole = GetIOBytes(*source_, bytes, count) == count;
    next_ = source_->next;
    end_ = source_->end;
    return whole;
  }

 private:
  [[gnu::always_inline]] bool FetchMore() {
    if (source_->failed) return false;
    const bool filled = FillStream(*source_);
    next_ = source_->next;
    end_ = source_->end;
    return filled;
  }

  ZKS_ByteIO* source_;
  const uint8_t* next_;
  const uint8_t* end_;
  uint64_t bits_ = 0;
  // Signed, so that debt shows as a negative number and Holds compares it correctly.
  int64_t count_ = 0;
};

// Plain bytes collect in the window until they pass its limit; then all but the history that matches need are dropped.
constexpr size_t kWindowLimit = size_t{4} * kMaxDistance;
constexpr size_t kCopyStride = 8;

// FillWindow checks the limit between symbols, so a match may start one byte before it and end 257
// past it. The strides of CopyMatch can add 15 more, which the extra room covers.
struct Workspace {
  BlockTables tables;
  HeaderTable header;
  uint8_t window[kWindowLimit + kMaxLength + 2 * kCopyStride];
};

// May write up to two strides past the match.
inline void CopyMatch(uint8_t* to, size_t distance, size_t length) {
  const uint8_t* from = to - distance;
  const uint8_t* const end = to + length;
  // From a distance of 8, no single copy overlaps itself, and the second may read what the first
  // just wrote. Distances 2 to 7 go byte by byte, so that fresh output repeats: "ab" with distance
  // 2 and length 5 adds "ababa".
  if (distance >= kCopyStride) {
    do {
      std::memcpy(to, from, kCopyStride);
      std::memcpy(to + kCopyStride, from + kCopyStride, kCopyStride);
      to += 2 * kCopyStride;
      from += 2 * kCopyStride;
    } while (to < end);
  } else if (distance == 1) {
    std::memset(to, *from, length);
  } else {
    while (to < end) *to++ = *from++;
  }
}

class Inflater {
 public:
  Inflater(Workspace& work, ZKS_ByteIO& source, ZKS_ByteIO& sink)
      : work_(work), reader_(source), sink_(sink), out_(work.window), unwritten_(work.window) {}

  [[nodiscard]] bool Run() {
    for (bool isFinal = false; !isFinal;) {
      if (!reader_.Refill()) return false;
      isFinal = reader_.Take(1);
      // Zeros past the end can pass for codes, even for the fixed end of block, which is seven
      // zeros. Hence the check for debt after a block that seemed to decode.
      if (!DecodeBlock(reader_.Take(kBlockTypeBits)) || reader_.Overran()) return false;
    }
    return PutIOBytes(sink_, unwritten_, out_ - unwritten_);
  }

 private:
  [[nodiscard]] bool DecodeBlock(uint32_t type) {
    switch (type) {
      case kStoredBlock: return CopyStoredBlock();
      case kFixedBlock: return DecodeSymbols(kFixedTables);
      case kDynamicBlock: return ReadHeader() && DecodeSymbols(work_.tables);
      default: return false;
    }
  }

  [[nodiscard]] uint8_t* Limit() const { return work_.window + kWindowLimit; }

  [[nodiscard]] bool Slide() {
    if (!PutIOBytes(sink_, unwritten_, out_ - unwritten_)) return false;
    // `out_` is at or past the limit here, so the two areas cannot overlap. Keeping 32768 bytes
    // leaves the farthest distance valid after the slide.
    std::memcpy(work_.window, out_ - kMaxDistance, kMaxDistance);
    unwritten_ = out_ = work_.window + kMaxDistance;
    return true;
  }

  [[nodiscard]] bool CopyStoredBlock() {
    reader_.SkipToByte();
    size_t size = reader_.Take(16);
    // The size is followed by its complement: 0x0005 needs 0xFFFA, and their XOR is 65535.
    if ((size ^ reader_.Take(16)) != kMaxStoredSize || reader_.Overran()) return false;
    while (size > 0) {
      // A match may have left `out_` past the limit; sliding first keeps the subtraction below
      // from going negative.
      if (out_ >= Limit() && !Slide()) return false;
      const size_t piece = std::min<size_t>(size, Limit() - out_);
      if (!reader_.TakeBytes(out_, piece)) return false;
      out_ += piece;
      size -= piece;
    }
    return true;
  }

  [[nodiscard]] bool ReadHeader() {
    const uint32_t mainCount = kFirstLengthSymbol + reader_.Take(kSymbolCountBits);
    const uint32_t distanceCount = 1 + reader_.Take(kSymbolCountBits);
    const uint32_t headerCount = kMinHeaderSymbols + reader_.Take(kHeaderCountBits);
    if (mainCount > kMainSymbols || distanceCount > kDistanceSymbols) return false;

    std::array<uint8_t, kHeaderSymbols> headerWidths{};
    for (uint32_t i = 0; i < headerCount; ++i) {
      if (!reader_.Holds(kHeaderWidthBits) && !reader_.Refill()) return false;
      headerWidths[kHeaderOrder[i]] = static_cast<uint8_t>(reader_.Take(kHeaderWidthBits));
    }
    // Both alphabets share one array because a run may cross from the main widths into the
    // distance widths.
    std::array<uint8_t, kMainSymbols + kDistanceSymbols> widths{};
    const std::span used(widths.data(), mainCount + distanceCount);
    // The order matters: ReadWidths decodes with the header table. A block without an end code
    // could never finish, so it is refused.
    return work_.header.Build(headerWidths, kHeaderMeanings, false) && ReadWidths(used) && widths[kEndOfBlock] != 0 &&
           work_.tables.Build(used.first(mainCount), used.subspan(mainCount));
  }

  // `widths` starts out as zeros.
  [[nodiscard]] bool ReadWidths(std::span<uint8_t> widths) {
    BitReader reader = reader_;
    for (size_t next = 0; next < widths.size();) {
      if (!reader.Refill()) return false;
      // The kind goes unchecked, which holds because the header code must be complete: each bit
      // pattern has a symbol.
      const uint32_t symbol = reader.TakeSymbol(work_.header).value;
      if (symbol < kRepeatWidth) {
        widths[next++] = static_cast<uint8_t>(symbol);
        continue;
      }
      const Range run = RunRange(symbol);
      const size_t count = run.base + reader.Take(run.extraBits);
      if (count > widths.size() - next) return false;
      if (symbol == kRepeatWidth) {
        if (next == 0) return false;
        std::fill_n(&widths[next], count, widths[next - 1]);
      }
      // Runs of zeros need no writing, just a step forward.
      next += count;
    }
    reader_ = reader;
    return true;
  }

  enum class [[nodiscard]] Stop{kBlockEnd, kWindowFull, kInvalid};

  [[nodiscard]] bool DecodeSymbols(const BlockTables& tables) {
    for (;;) {
      const Stop stop = FillWindow(tables);
      if (stop != Stop::kWindowFull) return stop == Stop::kBlockEnd;
      if (!Slide()) return false;
    }
  }

  Stop FillWindow(const BlockTables& tables) {
    BitReader reader = reader_;
    uint8_t* out = out_;
    const uint8_t* const start = work_.window;
    const uint8_t* const limit = Limit();
    Stop stop = Stop::kWindowFull;
    while (out < limit) {
      // One refill covers a whole match: 15 + 5 bits for the length and 15 + 13 for the distance,
      // 48 in all.
      if (!reader.Refill()) return Stop::kInvalid;
      const DecodedSymbol symbol = reader.TakeSymbol(tables.main);
      if (symbol.kind == SymbolKind::kLiteral) {
        *out++ = static_cast<uint8_t>(symbol.value);
        continue;
      }
      if (symbol.kind != SymbolKind::kRange) {
        stop = symbol.kind == SymbolKind::kEnd ? Stop::kBlockEnd : Stop::kInvalid;
        break;
      }
      // Length symbol 265 has base 11 and one extra bit, so it gives 11 or 12.
      const size_t length = symbol.value + reader.Take(symbol.extraBits);
      const DecodedSymbol range = reader.TakeSymbol(tables.distance);
      const ptrdiff_t distance = range.value + reader.Take(range.extraBits);
      // What lies before this value's first byte belongs to another value.
      if (range.kind != SymbolKind::kRange || distance > out - start) return Stop::kInvalid;
      CopyMatch(out, distance, length);
      out += length;
    }
    reader_ = reader;
    out_ = out;
    return stop;
  }

  Workspace& work_;
  BitReader reader_;
  ZKS_ByteIO& sink_;
  uint8_t* out_;
  // From here to `out_` lie the bytes that the sink has not received; what comes before is history
  // for matches.
  const uint8_t* unwritten_;
};

}  // namespace
}  // namespace qmv::deflate

[[nodiscard]] bool qmv::GZIPDecode(ZKS_BitIO& source, ZKS_ByteIO& sink, MethodState* state) {
  CallState call(kMethodGZIP, state);
  auto* work = call.Decoder<deflate::Workspace>();
  if (!work) return false;
  // A failed sink is not the data's fault, so the source is then left unmarked.
  if (!deflate::Inflater(*work, source.bytes, sink).Run() && !sink.failed) source.bytes.error = 1;
  return StreamsAreSound(sink, source);
}
