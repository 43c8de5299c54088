/*
 * Encodes posting lists into the blocks of a postings file and decodes them again. Lists of rows
 * go straight through the file's integer method; the others are brought into groups and entries,
 * then written plain, as packed differences, or as differences through that method.
 * EncodeListBlock leaves room before the body and moves the header up against it, and
 * StoreEncodedBlock writes the result as a chunk. Decoding needs the BlockPlace that encoding
 * filled, because its shape is not stated in the body. The codecs and scratch buffers belong to
 * the file's BlockCoder, so encoded bytes must be stored or copied before the next encoding.
 */
#include "index/postings/block_codec.h"

#include <algorithm>

#include "foundation/errors.h"

namespace qmv {
namespace {

constexpr size_t kWordSize = sizeof(uint32_t);
// Keeps a packed identifier part below the 16 MiB that a header can state.
constexpr size_t kMaxBlockPairs = size_t{1} << 20;

// The integer method

[[nodiscard]] ZKS_IntCodec* OpenMethod(const ZKS_InvertFile& file,
                                       ZKS_IntCodec* (*open)(std::string_view, int32_t, RowOrder)) {
  // Rows are coded with their stride, in ascending order; the streams of the other formats mix
  // counts, differences and positions, so they are coded as single words in no order. Encoder and
  // decoder both open here and so agree on this.
  const ListFormat format = file.format();
  return format.HasRows() ? open(file.method, static_cast<int32_t>(format.Stride()), RowOrder::kAscending)
                          : open(file.method, 1, RowOrder::kPlain);
}

[[nodiscard]] ZKS_IntCodec* DecoderOf(ZKS_InvertFile& file) {
  IntDecoderPtr& decoder = CoderOf(file).decoder;
  // A failed opening leaves the pointer null, so the next call tries again.
  if (!decoder) decoder.reset(OpenMethod(file, OpenIntDecoder));
  return decoder.get();
}

// Empty on failure; else the result begins with room for a header.
std::span<uint8_t> EncodeStream(ZKS_InvertFile& file, std::span<const uint32_t> values) {
  IntEncoderPtr& encoder = CoderOf(file).encoder;
  if (!encoder) encoder.reset(OpenMethod(file, OpenIntEncoder));
  if (!encoder) return {};
  // A failure of the encoder becomes an empty span. A success is never empty, as it begins with
  // the header's room.
  return EncodeIntRows(*encoder, values, kMaxBlockHeaderSize).value_or(std::span<uint8_t>());
}

[[nodiscard]] std::optional<std::span<uint32_t>> DecodeStream(ZKS_InvertFile& file, ByteSpan body) {
  ZKS_IntCodec* decoder = DecoderOf(file);
  return decoder ? DecodeIntRows(*decoder, body) : std::nullopt;
}

// What the layouts share

// The bytes that each entry has behind all positions.
size_t TrailerWidth(ListFormat format) { return format.HasWeights() + format.HasAttributes(); }

// The size of a position's parts in a coded stream.
size_t StreamUnit(ListFormat format) { return LayoutOfCode(format.frameCode).shorts ? sizeof(uint16_t) : kWordSize; }

// Writes the weights and attributes that the format has, as bytes or as words.
template <typename T>
T* PutTrailer(ListFormat format, const PostingsBlock& block, T* out) {
  // Where the format has weights or attributes but the block brings none, a zero is written for
  // each entry, so that the trailer keeps the width that TakeTrailer counts on.
  const auto put = [&](ByteSpan bytes) {
    out = bytes.empty() ? std::fill_n(out, block.entries.size(), 0) : std::ranges::copy(bytes, out).out;
  };
  if (format.HasWeights()) put(block.weights);
  if (format.HasAttributes()) put(block.attributes);
  return out;
}

// Parts `bytes` into the block's positions, weights and attributes.
[[nodiscard]] bool TakeTrailer(ListFormat format, ByteSpan bytes, PostingsBlock& block) {
  // The block's entries must be set already, as their number gives the trailer's size; the
  // positions are what remains before it. With 3 entries, weights and attributes, 20 bytes part
  // into 14 of positions, 3 of weights and 3 of attributes.
  const size_t count = block.entries.size();
  if (bytes.size() < count * TrailerWidth(format)) return false;
  block.positions = bytes.first(bytes.size() - count * TrailerWidth(format));
  if (format.HasWeights()) block.weights = bytes.subspan(block.positions.size(), count);
  if (format.HasAttributes()) block.attributes = bytes.last(count);
  return true;
}

size_t CountGroupEntries(std::span<const uint32_t> groups) {
  size_t count = 0;
  for (const uint32_t group : groups) count += RunLength(group);
  return count;
}

// Writes the group words and the entries as differences.
uint32_t* PutDifferences(const PostingsBlock& block, bool hasHeader, uint32_t* out) {
  // Each group's upper bits are stored less those of the next group, and the low bits, which hold
  // the run length, stay whole. Upper parts 9, 7 and 4 become 2, 3 and, with a header, 0, since
  // the header has the lowest identifier; without one the last stays 4.
  const auto groups = block.groups;
  for (size_t i = 0; i + 1 < groups.size(); ++i) *out++ = groups[i] - (groups[i + 1] & ~kLowIDMask);
  *out++ = hasHeader ? groups.back() & kLowIDMask : groups.back();
  for (uint32_t previous = 0; const uint32_t entry : block.entries) {
    *out++ = entry - (previous & ~kLowIDMask);
    // Entries differ from the one before in their upper bits alone: upper parts 2, 5 and 9 become
    // 2, 3 and 4. The low bits of the identifier are kept as they are.
    previous = entry;
  }
  return out;
}

// Gives the group words their upper bits whole again, in place: the last one's are the lowest identifier's.
void SumGroupDifferences(std::span<uint32_t> groups, uint32_t lowestID) {
  // The groups must not be empty. Whatever upper bits the last word was stored with are replaced,
  // so blocks with and without a header decode alike. From a lowest identifier with upper part 4,
  // the stored 2, 3, 0 become 9, 7, 4.
  groups.back() = (lowestID & ~kLowIDMask) | (groups.back() & kLowIDMask);
  for (size_t i = groups.size() - 1; i > 0; --i) groups[i - 1] += groups[i] & ~kLowIDMask;
}

// The reverse, in place.
[[nodiscard]] bool SumDifferences(std::span<uint32_t> words, size_t groupCount, uint32_t lowestID,
                                  PostingsBlock& block) {
  const auto groups = words.first(groupCount);
  const auto entries = words.subspan(groupCount);
  SumGroupDifferences(groups, lowestID);
  for (uint32_t offset = 0; uint32_t & entry : entries) {
    // The step is taken before the sum overwrites the entry. Stored upper parts 2, 3 and 4 give 2,
    // 5 and 9 again.
    const uint32_t step = entry & ~kLowIDMask;
    entry += offset;
    offset += step;
  }
  block.groups = groups;
  block.entries = entries;
  // The runs must add up to the entries exactly, since whoever walks the groups takes the entries
  // by their run lengths.
  return CountGroupEntries(groups) == entries.size();
}

// Encoding. Each result begins with room for a header, and is empty on failure.

std::span<uint8_t> RoomForBody(BlockCoder& coder, ListFormat format, const PostingsBlock& block, size_t recordPart) {
  // `recordPart` is an upper bound of the identifier part, which may turn out shorter; FinishBody
  // ends the span where the writing did.
  const size_t trailer = block.entries.size() * TrailerWidth(format);
  return RoomIn(coder.encoded, kMaxBlockHeaderSize + recordPart + block.positions.size() + trailer);
}

std::span<uint8_t> FinishBody(ListFormat format, const PostingsBlock& block, uint8_t* start, uint8_t* out) {
  return {start, PutTrailer(format, block, std::ranges::copy(block.positions, out).out)};
}

std::span<uint8_t> EncodePlain(BlockCoder& coder, ListFormat format, const PostingsBlock& block) {
  const size_t recordPart = (block.groups.size() + block.entries.size()) * kWordSize;
  uint8_t* const start = RoomForBody(coder, format, block, recordPart).data();
  uint8_t* out = start + kMaxBlockHeaderSize;
  for (const uint32_t group : block.groups) out += Z_TruncateLONG(group, out, kWordSize);
  // Entry offsets are made to count from the start of the body, not of the positions. Two groups
  // and three entries take 20 bytes, so an offset of 6 is stored as 26.
  const auto base = static_cast<uint32_t>(recordPart << kEntryOffsetShift);
  if (format.HasPairs()) {
    for (const uint32_t entry : block.entries) out += Z_TruncateLONG(entry + base, out, kWordSize);
  } else {
    // Without pairs an entry is only the low byte of its identifier, so each word is narrowed to
    // one byte here.
    out = std::ranges::copy(block.entries, out).out;
  }
  return FinishBody(format, block, start, out);
}

std::span<uint8_t> EncodePacked(BlockCoder& coder, ListFormat format, const PostingsBlock& block, bool hasHeader,
                                uint32_t& shape) {
  const auto words = RoomIn(coder.stream, block.groups.size() + block.entries.size());
  // The differences go to the scratch stream first, because the packing below takes all words in
  // one run.
  PutDifferences(block, hasHeader, words.data());
  uint8_t* const start =
      RoomForBody(coder, format, block, size_t{2} * kMaxPackedINT32 + words.size() * kMaxPackedElement32).data();
  uint8_t* out = start + kMaxBlockHeaderSize;
  out += Z_CompressINT32(static_cast<uint32_t>(block.groups.size()), out);
  out += Z_CompressINT32(static_cast<uint32_t>(block.entries.size()), out);
  out += Z_CompressINT64As(words.data(), words.size(), out);
  // The shape is the length of the counts and packed words, which tells the decoder where the
  // positions begin. Without pairs nothing follows them, so the body's own length serves and the
  // shape is 0.
  shape = format.HasPairs() ? static_cast<uint32_t>(out - start - kMaxBlockHeaderSize) : 0;
  return FinishBody(format, block, start, out);
}

std::span<uint8_t> EncodeCoded(ZKS_InvertFile& file, ListFormat format, const PostingsBlock& block, bool hasHeader) {
  const size_t unit = StreamUnit(format);
  const size_t unitCount = block.positions.size() / unit;
  const size_t count = block.entries.size();
  const auto stream =
      RoomIn(CoderOf(file).stream, 1 + block.groups.size() + count + unitCount + count * TrailerWidth(format));
  // The stream is the entry count, the groups, the entries, the positions and the trailer, each
  // item a whole word. Two groups, five entries with weights and ten position units make 1 + 2 + 5
  // + 10 + 5 = 23 words. The number of groups is not among them; it goes into the shape.
  stream[0] = static_cast<uint32_t>(count);
  uint32_t* out = PutDifferences(block, hasHeader, stream.data() + 1);
  for (size_t i = 0; i < unitCount; ++i) {
    const uint8_t* bytes = block.positions.data() + i * unit;
    *out++ = unit == kWordSize ? LoadLE<uint32_t>(bytes) : LoadLE<uint16_t>(bytes);
  }
  PutTrailer(format, block, out);
  return EncodeStream(file, stream);
}

std::span<uint8_t> EncodeBody(ZKS_InvertFile& file, const ZKS_PostingsList& list, bool hasHeader, uint32_t& shape) {
  const ListFormat format = file.format();
  // Rows have no groups, so the shape stays as the caller set it.
  if (format.HasRows()) return EncodeStream(file, list.values);
  BlockCoder& coder = CoderOf(file);
  const PostingsBlock block = ListToBlockForm(format, list, coder.form);
  if (format.structure == kStructurePacked) return EncodePacked(coder, format, block, hasHeader, shape);
  shape = static_cast<uint32_t>(block.groups.size());
  return format.structure == kStructurePlain ? EncodePlain(coder, format, block)
                                             : EncodeCoded(file, format, block, hasHeader);
}

// Decoding. False means damaged bytes.

[[nodiscard]] bool DecodePlain(ListFormat format, size_t groupCount, ByteSpan body, BlockBuffer& buffer,
                               PostingsBlock& block) {
  const size_t groupBytes = groupCount * kWordSize;
  if (groupCount == 0 || groupBytes > body.size()) return false;
  size_t count = 0;
  // The run length is the low byte of a group word, which comes first in the stored word, so the
  // entries can be counted before anything is copied.
  for (size_t offset = 0; offset < groupBytes; offset += kWordSize) count += RunLength(body[offset]);
  const size_t recordPart = groupBytes + count * (format.HasPairs() ? kWordSize : 1);
  if (recordPart + count * TrailerWidth(format) > body.size()) return false;

  const auto words = RoomIn(buffer.words, groupCount + count);
  block.groups = words.first(groupCount);
  block.entries = words.last(count);
  // The entries follow the groups in `words` as they do in the body, so with pairs one copy fills
  // both.
  std::memcpy(words.data(), body.data(), format.HasPairs() ? recordPart : groupBytes);
  // The whole body is passed, identifier part included, because the stored offsets count from its
  // start; cutting that part off would shift every position.
  if (format.HasPairs()) return TakeTrailer(format, body, block);
  std::copy_n(&body[groupBytes], count, &words[groupCount]);
  // Without pairs nothing may follow the entries.
  return recordPart == body.size();
}

// The counts of a packed identifier part, each word of which takes a byte at least.
[[nodiscard]] bool ReadPackedCounts(ListFormat format, const BlockPlace& place, ByteSpan body, PackedIDs& ids) {
  // With pairs the shape marks the end of the identifier part; without them the part is the whole
  // body.
  const size_t recordPart = format.HasPairs() ? place.shape : body.size();
  if (recordPart > body.size()) return false;
  const ByteSpan part = body.first(recordPart);
  ids.trailer = body.subspan(recordPart);
  // Most blocks have fewer than 128 groups and entries.
  if (part.size() > 2 && part[0] < 0x80 && part[1] < 0x80) {
    ids.groupCount = part[0];
    ids.entryCount = part[1];
    ids.words = part.subspan(2);
  } else {
    ByteReader reader(part);
    ids.groupCount = reader.ReadPacked32();
    ids.entryCount = reader.ReadPacked32();
    ids.words = reader.rest();
  }
  // Checked before any buffer is sized, so damaged counts cannot ask for more words than the part
  // has bytes.
  return ids.groupCount != 0 && ids.groupCount + ids.entryCount <= ids.words.size();
}

[[nodiscard]] bool DecodePacked(ListFormat format, const BlockPlace& place, ByteSpan body, BlockBuffer& buffer,
                                PostingsBlock& block) {
  PackedIDs ids;
  if (!ReadPackedCounts(format, place, body, ids)) return false;
  const auto words = RoomIn(buffer.words, ids.groupCount + ids.entryCount);
  // The words must come out in exactly the number stated. SumDifferences goes before TakeTrailer,
  // which needs the block's entries to find the trailer.
  return Z_UncompressINT64As(ids.words.data(), ids.words.size(), words.data(), words.size()) == std::ssize(words) &&
         SumDifferences(words, ids.groupCount, place.lowestID, block) && TakeTrailer(format, ids.trailer, block);
}

// The next word of a packed identifier part; false at the part's end and where the word is damaged.
[[nodiscard]] inline bool TakePackedWord(const uint8_t*& at, const uint8_t* end, uint32_t& word) {
  // A length of 0 means that no word could be read, and leaves `at` where it was.
  const size_t length = Z_UncompressElement(at, end - at, UINT32_MAX, &word);
  at += length;
  return length != 0;
}

// Takes the group words as they are stored, and gives the upper bits of the first group: those of the lowest
// identifier plus the differences of all groups but the last. False when their runs do not hold the entries.
[[nodiscard]] bool TakePackedGroups(const PackedIDs& ids, uint32_t lowestID, std::span<uint32_t> groups,
                                    const uint8_t*& at, const uint8_t* end, uint32_t& firstUpper) {
  size_t entries = 0;
  uint32_t upper = lowestID & ~kLowIDMask;
  for (uint32_t& group : groups) {
    if (!TakePackedWord(at, end, group)) return false;
    entries += RunLength(group);
    upper += group & ~kLowIDMask;
  }
  // The last group's stored upper bits are no difference, and without a header they are the whole
  // upper part, so they are taken out again. Stored parts 2, 3 and 4 over a lowest part of 4 sum
  // to 13, and less 4 give 9, the first group's.
  firstUpper = upper - (groups.back() & ~kLowIDMask);
  return entries == ids.entryCount;
}

[[nodiscard]] bool DecodeCoded(ListFormat format, const BlockPlace& place, std::span<const uint32_t> stream,
                               BlockBuffer& buffer, PostingsBlock& block) {
  // A stream without a word beyond its count gives an empty block, not an error.
  if (stream.size() < 2) return true;
  const size_t count = stream[0];
  const size_t wordCount = place.shape + count;
  const size_t trailer = count * TrailerWidth(format);
  if (place.shape == 0 || 1 + wordCount + trailer > stream.size()) return false;
  const auto words = RoomIn(buffer.words, wordCount);
  // Copied out because the differences are summed in place, while the stream is read-only here.
  std::copy_n(&stream[1], wordCount, words.data());
  if (!SumDifferences(words, place.shape, place.lowestID, block)) return false;
  if (!format.HasPairs()) return true;

  // The position units are what lies between the identifiers and the trailer, so their number need
  // not be stored.
  const auto units = stream.subspan(1 + wordCount, stream.size() - 1 - wordCount - trailer);
  const size_t unit = StreamUnit(format);
  // Units shrink back to their own width and the trailer to bytes, so that TakeTrailer can part
  // this buffer like the body of a packed block.
  const auto bytes = RoomIn(buffer.bytes, units.size() * unit + trailer);
  if (unit == kWordSize) {
    for (size_t i = 0; i < units.size(); ++i) StoreLE<uint32_t>(&bytes[i * kWordSize], units[i]);
  } else {
    for (size_t i = 0; i < units.size(); ++i) StoreLE<uint16_t>(&bytes[i * sizeof(uint16_t)], units[i]);
  }
  std::ranges::copy(stream.last(trailer), bytes.last(trailer).begin());
  return TakeTrailer(format, bytes, block);
}

size_t RowsThatFitBlock(ListFormat format, const ZKS_PostingsList& list) {
  const size_t fitting = kEntryOffsetLimit / EntryBytesOfCode(format.frameCode);
  size_t count = CountListItems(format, list);
  // Not cut at the limit itself: the count is carried on through the record that the last fitting
  // row belongs to, so that its rows stay in one block.
  if (count <= fitting) return count;
  // The block's last record may end beyond the limit.
  return std::max(fitting, CountEntriesFrom(format, list, IDFromTop(format, list, fitting - 1)));
}

}  // namespace

// Made on first use and kept with the file, so that its codecs and buffers serve one block after
// another.
BlockCoder& CoderOf(ZKS_InvertFile& file) {
  if (!file.coder) file.coder = std::make_unique<BlockCoder>();
  return *file.coder;
}

size_t EntriesThatFitBlock(ListFormat format, const ZKS_PostingsList& list) {
  if (!format.HasPositions()) return list.values.size();
  if (format.HasRows()) return RowsThatFitBlock(format, list);

  // Plain offsets also span the entries and their group words, of which there are no more than entries.
  const size_t overhead = format.structure == kStructurePlain ? 2 * kWordSize : 0;
  // The odd values are position offsets, so the loop below compares the distance from the first
  // entry's offset to the last one's. In a plain block 100 entries with offsets from 50 to 1050
  // count as 1000 + 100 * 8 = 1800. A single entry is accepted whatever it spans.
  size_t count = std::min(CountListItems(format, list), kMaxBlockPairs);
  while (count > 1 && list.values[2 * count - 1] - list.values[1] + count * overhead >= kEntryOffsetLimit) --count;
  return count;
}

[[nodiscard]] bool EncodeListBlock(ZKS_InvertFile& file, const ZKS_PostingsList& list, const ListLink* link,
                                   ByteSpan& bytes, BlockPlace& place) {
  // Resets what an earlier use left in `place`; EncodeBody then fills the shape, which the header
  // packed further down needs.
  place = {.lowestID = LowestListID(file.format(), list)};
  std::span<uint8_t> encoded = EncodeBody(file, list, link != nullptr, place.shape);
  if (encoded.empty()) return false;

  uint8_t header[kMaxBlockHeaderSize];
  // A header takes at most kMaxBlockHeaderSize bytes, the room it is packed in.
  if (link) {
    place.headerLength =
        static_cast<uint32_t>(PackBlockHeader(file.format(), *link, place.lowestID, place.shape, header));
  }
  // The header is set right against the body, and the unused front of the room is dropped: were
  // the room 12 bytes, a header of 5 would start 7 bytes in. Without a link the whole room goes.
  encoded = encoded.subspan(kMaxBlockHeaderSize - place.headerLength);
  std::copy_n(header, place.headerLength, encoded.begin());
  bytes = encoded;
  return true;
}

[[nodiscard]] bool StoreEncodedBlock(ZKS_InvertFile& file, ByteSpan bytes, BlockPlace& place) {
  // Outside a table the chunk is given at least the size of a forwarding record, however short the
  // block.
  return StoreChunkMin(file.headed.chunks, bytes, place.inTable() ? 0 : kForwardingRecordSize, place.position);
}

[[nodiscard]] bool StoreListBlock(ZKS_InvertFile& file, const ZKS_PostingsList& list, const ListLink* link,
                                  BlockPlace& place) {
  ByteSpan bytes;
  // Encoding must come first, as storing reads from `place` whether the block is in a table.
  return EncodeListBlock(file, list, link, bytes, place) && StoreEncodedBlock(file, bytes, place);
}

[[nodiscard]] bool DecodeListBlock(ZKS_InvertFile& file, ListFormat format, const BlockPlace& place, ByteSpan body,
                                   BlockBuffer& buffer, PostingsBlock& block) {
  // Decoded apart, so that a failure leaves `block` as it was, though `buffer` may already be
  // overwritten.
  PostingsBlock decoded;
  bool sound = false;
  if (format.structure == kStructurePlain) {
    sound = DecodePlain(format, place.shape, body, buffer, decoded);
  } else if (format.structure == kStructurePacked) {
    sound = DecodePacked(format, place, body, buffer, decoded);
  } else if (const auto stream = DecodeStream(file, body)) {
    sound = DecodeCoded(format, place, *stream, buffer, decoded);
  } else {
    // A failed stream is passed on as it is, without the damaged-chunk error that unsound contents
    // get below.
    return false;
  }
  if (!sound) return FailOnFile(kErrDamagedChunk, file.handle());
  block = decoded;
  return true;
}

[[nodiscard]] bool OpenPackedIDs(ZKS_InvertFile& file, ListFormat format, const BlockPlace& place, ByteSpan body,
                                 PackedIDs& ids) {
  // Reads only the counts and marks off the words and the trailer; DecodePackedRecords then takes
  // the words from `ids`.
  return ReadPackedCounts(format, place, body, ids) || FailOnFile(kErrDamagedChunk, file.handle());
}

[[nodiscard]] bool DecodePackedRecords(ZKS_InvertFile& file, const PackedIDs& ids, uint32_t lowestID,
                                       std::vector<uint32_t>& groups, uint32_t* out) {
  const uint8_t* at = ids.words.data();
  const uint8_t* const end = at + ids.words.size();
  const auto words = RoomIn(groups, ids.groupCount);
  uint32_t upper = 0;
  // Besides the first group's upper bits this proves that the runs add up to the entry count, so
  // the writing below never passes the start of `out`, which must have room for that many records.
  if (!TakePackedGroups(ids, lowestID, words, at, end, upper)) return FailOnFile(kErrDamagedChunk, file.handle());
  // The entries descend, so the records are written from the end; each group's upper bits are the previous group's
  // less its stored difference.
  out += ids.entryCount;
  for (const uint32_t group : words) {
    for (uint32_t left = RunLength(group); left > 0; --left) {
      uint32_t entry = 0;
      // An entry's upper bits are only a difference of position offsets, so they are masked away
      // and no running sum is needed.
      if (!TakePackedWord(at, end, entry)) return FailOnFile(kErrDamagedChunk, file.handle());
      *--out = upper | (entry & kLowIDMask);
    }
    // With stored parts 2, 3, 0 and a first part of 9, the groups take 9, 7 and 4.
    upper -= group & ~kLowIDMask;
  }
  // The words must end with the part, or be followed by a zero byte; anything else is damage.
  return at == end || *at == 0 || FailOnFile(kErrDamagedChunk, file.handle());
}

[[nodiscard]] bool DecodeRows(ZKS_InvertFile& file, ByteSpan body, std::vector<uint32_t>& rows) {
  const auto stream = DecodeStream(file, body);
  if (!stream) return false;
  // Only whole rows count: at a stride of 3, a stream of 7 words is refused.
  if (stream->size() % file.format().Stride() != 0) return FailOnFile(kErrDamagedChunk, file.handle());
  rows.assign(stream->begin(), stream->end());
  return true;
}

[[nodiscard]] bool DecodeFirstRowID(ZKS_InvertFile& file, ByteSpan body, uint32_t& id) {
  ZKS_IntCodec* decoder = DecoderOf(file);
  // Only the first identifier is decoded. A method that does not open gives false without the
  // damaged-chunk error, which is kept for bytes that fail to decode.
  return decoder && (DecodeIntFirst(*decoder, body, id) || FailOnFile(kErrDamagedChunk, file.handle()));
}

}  // namespace qmv
