/*
 * Turns a posting list, or the locator of one in the postings file, into the value and tail bytes
 * of a tree entry, and back. Encoding a list tries a bare record, then a short list, and returns
 * false when neither holds it, so that a caller can encode a locator instead. Decoding tells the
 * kind of entry from the tail byte, and the layout from the index's list format. Both directions
 * find the tail through the tree's valueSize, so the key's value part must be in place first.
 */
#include "index/handle/key_entry.h"

#include "foundation/errors.h"
#include "index/handle/index_handle.h"

namespace qmv {
namespace {

constexpr uint8_t kTailInline = 0x80;
constexpr size_t kBlockHeadSize = 2;
constexpr size_t kMaxWrittenBlock = 18;  // Readers accept up to KeyPostings::kMaxBlock.
constexpr size_t kMaxOldValues = 4;
constexpr uint32_t kOldHighestScale = 4;
constexpr size_t kWord = sizeof(uint32_t);

// Sets what follows the key's value part.
void SetTail(const ZKS_KeyTree& tree, TreeEntry& entry, uint8_t flags, ByteSpan extra) {
  // The flags and the number of extra bytes share this one byte, so the extra must stay below 0x80
  // bytes, or its length would run into the inline flag. An inline list with 10 extra bytes gives
  // 0x8A.
  char* const tail = &entry.key[tree.funcs.valueSize(entry.key.data())];
  *tail = static_cast<char>(flags | extra.size());
  std::ranges::copy(extra, tail + 1);
}

// The words are viewed in place, so the result lasts no longer than they do; SetTail copies it at
// once.
ByteSpan BytesOfWords(std::span<const uint32_t> words) {
  return {reinterpret_cast<const uint8_t*>(words.data()), words.size_bytes()};
}

// The length of the weights, or of the second attributes, that go with so many values.
size_t PairBytes(bool present, size_t valueCount) { return present ? valueCount / 2 : 0; }

// The block is put together in a local array and then split: the first eight bytes become the
// entry's value, the rest its extra bytes. One pair with a weight and 7 position bytes takes 2 + 8
// + 7 + 1 = 18, the most that is written, and leaves 10 extra bytes.
[[nodiscard]] bool EncodeBlock(const ZKS_KeyTree& tree, ListFormat format, TreeEntry& entry,
                               const ZKS_PostingsList& list) {
  const size_t weights = PairBytes(format.HasWeights(), list.values.size());
  const size_t attributes = PairBytes(format.HasAttributes(), list.values.size());
  const size_t size = kBlockHeadSize + list.values.size_bytes() + list.positions.size() + weights + attributes;
  if (size > kMaxWrittenBlock) return false;

  // The rest of the array starts as zeros, so weights or attributes that the list lacks are stored
  // as zeros.
  std::array<uint8_t, kMaxWrittenBlock> block{static_cast<uint8_t>(list.values.size()),
                                              static_cast<uint8_t>(list.positions.size())};
  uint8_t* out = std::ranges::copy(BytesOfWords(list.values), &block[kBlockHeadSize]).out;
  out = std::ranges::copy(list.positions, out).out;
  std::copy_n(list.weights.begin(), std::min(weights, list.weights.size()), out);
  // The attributes start behind the full width of the weights, even where the list brought fewer,
  // because DecodeBlock cuts by the format and the value count alone.
  std::copy_n(list.attributes.begin(), std::min(attributes, list.attributes.size()), out + weights);

  entry.value = LoadLE<uint64_t>(block.data());
  // A block of 7 bytes lies wholly in the value; the bound then gives an empty extra, where a
  // start of 8 would lie past the span.
  SetTail(tree, entry, kTailInline, std::span(block).first(size).subspan(std::min<size_t>(size, kEntryValueSize)));
  return true;
}

[[nodiscard]] bool DecodeBlock(ListFormat format, uint64_t value, ByteSpan extra, KeyPostings& postings) {
  if (kEntryValueSize + extra.size() > postings.block.size()) return false;
  StoreLE<uint64_t>(postings.block.data(), value);
  std::ranges::copy(extra, &postings.block[kEntryValueSize]);

  ByteReader reader(std::span(postings.block).first(kEntryValueSize + extra.size()));
  const size_t valueCount = reader.Read<uint8_t>();
  const size_t positionBytes = reader.Read<uint8_t>();
  const ByteSpan values = reader.Take(valueCount * kWord);
  ZKS_PostingsList& list = postings.list;
  list.positions = reader.Take(positionBytes);
  list.weights = reader.Take(PairBytes(format.HasWeights(), valueCount));
  list.attributes = reader.Take(PairBytes(format.HasAttributes(), valueCount));
  // Bytes may be left over only when there are no extra ones, since the value has eight whatever
  // the block needs. The test stands before the loop, so that a count larger than the bytes can
  // hold never indexes `values`.
  if (!reader.ok() || !(reader.AtEnd() || extra.empty())) return false;
  for (size_t i = 0; i < valueCount; ++i) postings.values[i] = LoadLE<uint32_t>(&values[i * kWord]);
  list.values = std::span(postings.values).first(valueCount);
  return true;
}

// Twelve extra bytes are three more values, four in all. A length that is no multiple of four, or
// a fifth value, is refused.
[[nodiscard]] bool DecodeBareValues(uint64_t value, ByteSpan extra, KeyPostings& postings) {
  const size_t count = 1 + extra.size() / kWord;
  if (extra.size() % kWord != 0 || count > kMaxOldValues) return false;
  postings.values[0] = static_cast<uint32_t>(value);
  for (size_t i = 1; i < count; ++i) postings.values[i] = LoadLE<uint32_t>(&extra[(i - 1) * kWord]);
  postings.list.values = std::span(postings.values).first(count);
  return true;
}

[[nodiscard]] bool DecodeShortList(ListFormat format, uint64_t value, ByteSpan extra, KeyPostings& postings) {
  ZKS_PostingsList& list = postings.list;
  // The list must pass as well formed before its entries are counted and its highest record is
  // looked up.
  if (!(format.HasRows() ? DecodeBareValues(value, extra, postings) : DecodeBlock(format, value, extra, postings)) ||
      !IsListWellFormed(format, list)) {
    return false;
  }
  CountListEntries(format, list);
  // The position is left out, so InFile() stays false for a short list.
  postings.locator = {
      .positionCount = list.positionCount, .recordCount = list.recordCount, .highestID = HighestListID(format, list)};
  return true;
}

// Record 0 is no record. Where lists have positions such an entry is no posting at all, but a code of an .AIDX.
void DecodeSingle(ListFormat format, uint32_t id, KeyPostings& postings) {
  // Returning here is no failure: the list stays empty, as DecodeKeyEntry set it.
  if (id == 0 || format.HasPositions()) return;
  postings.values[0] = id;
  postings.list.values = std::span(postings.values).first(1);
  postings.list.recordCount = postings.list.positionCount = 1;
  postings.locator = {.positionCount = 1, .recordCount = 1, .highestID = id};
}

[[nodiscard]] bool DecodeLocator(ListFormat format, uint64_t value, ByteSpan extra, ZKS_PostingsLocator& locator) {
  ByteReader reader(extra);
  if (format.HasRows()) {
    locator.position = value;
    locator.recordCount = reader.Read<uint32_t>();
    locator.positionCount = reader.Read<uint32_t>();
    locator.highestID = reader.Read<uint32_t>() / kOldHighestScale;
  } else {
    // The count comes before the position, and the low bit is the table flag: 11 means five
    // positions and a table.
    const uint64_t positionsAndFlag = reader.ReadPacked64();
    locator = {.position = reader.ReadPacked64(),
               .positionCount = positionsAndFlag / 2,
               .recordCount = static_cast<uint32_t>(value),
               .highestID = static_cast<uint32_t>(value >> 32),
               .isTable = positionsAndFlag % 2 != 0};
  }
  // The extra bytes must be used up exactly. Position 0 is refused, because InFile() would then
  // take the entry for one without a list in the file.
  return reader.ok() && reader.AtEnd() && locator.position != 0;
}

}  // namespace

[[nodiscard]] bool DecodeKeyEntry(ZKS_IndexHandle& index, const TreeEntry& entry, KeyPostings& postings) {
  const ListFormat format = GetListFormat(index);
  // Reset first, so that a reused `postings` lists nothing of an earlier key when this entry has
  // no posting.
  postings.locator = {};
  postings.list = {.structure = format.structure};

  // The reader covers the key's array from the end of the value part, so a stored length that runs
  // past the array makes it fail.
  ByteReader rest(AsBytes({entry.key.data(), entry.key.size()}).subspan(index.tree.funcs.valueSize(entry.key.data())));
  const uint8_t tail = rest.Read<uint8_t>();
  // Neither other kind has this tail: a short list without extra bytes still has 0x80, and a
  // locator always has extra bytes.
  if (tail == 0) {
    DecodeSingle(format, static_cast<uint32_t>(entry.value), postings);
    return true;
  }
  const ByteSpan extra = rest.Take(tail & ~kTailInline);
  const bool sound = rest.ok() && extra.size() <= kKeyExtraMask &&
                     (tail & kTailInline ? DecodeShortList(format, entry.value, extra, postings)
                                         : DecodeLocator(format, entry.value, extra, postings.locator));
  return sound || FailKeyTree(index.tree, kErrDamagedKeyEntry);
}

[[nodiscard]] bool EncodeKeyEntry(const ZKS_IndexHandle& index, TreeEntry& entry, const ZKS_PostingsList& list) {
  // An empty list is stored as record 0, which DecodeSingle reads back as no posting.
  if (list.values.size() <= 1 && list.positions.empty()) {
    entry.value = list.values.empty() ? 0 : list.values[0];
    SetTail(index.tree, entry, 0, {});
    return true;
  }
  const ListFormat format = GetListFormat(index);
  if (!format.HasRows()) return EncodeBlock(index.tree, format, entry, list);
  if (list.values.empty() || list.values.size() > kMaxOldValues) return false;
  entry.value = list.values[0];
  SetTail(index.tree, entry, kTailInline, BytesOfWords(list.values.subspan(1)));
  return true;
}

void EncodeKeyEntry(const ZKS_IndexHandle& index, TreeEntry& entry, const ZKS_PostingsLocator& locator) {
  if (GetPostingsStructure(index) == kStructureRows) {
    // The highest record is stored fourfold, 9 as 36, and DecodeLocator divides it again.
    const uint32_t words[] = {locator.recordCount, static_cast<uint32_t>(locator.positionCount),
                              locator.highestID * kOldHighestScale};
    entry.value = locator.position;
    SetTail(index.tree, entry, 0, BytesOfWords(words));
    return;
  }
  uint8_t packed[2 * kMaxPackedINT64];
  size_t length = Z_CompressINT64(locator.positionCount * 2 + locator.isTable, packed);
  length += Z_CompressINT64(locator.position, packed + length);
  // Three records, the highest of them 9, give 0x900000003.
  entry.value = uint64_t{locator.highestID} << 32 | locator.recordCount;
  SetTail(index.tree, entry, 0, {packed, length});
}

}  // namespace qmv
