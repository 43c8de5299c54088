/*
 * Turns an element's rank and an optional feature value into the code that the index's frame
 * expects, and builds the text keys under which the auxiliary index keeps symbols.
 * EncodeFeatureValue picks the path by frame structure: a bit for the element, or a number or
 * symbol code limited to the frame's mask. A symbol is looked up by its key, and an absent one is
 * entered only on request, after a counter entry for the same ranks has supplied its code.
 */
#include "index/search/feature_codes.h"

#include <zunkit/char_class.h>

#include <charconv>

#include "foundation/characters.h"
#include "foundation/errors.h"
#include "kit/digits.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkRankBeyondBits = 1;
constexpr uint32_t kMarkUnknownElementKind = 2;

constexpr char kSymbolMark = '=', kCounterMark = '#';

// EncodeFeatureValue returns kFailed and kUnknown as they are, so -1 and 0 have to keep their
// values.
enum class [[nodiscard]] Coding{kFailed = -1, kUnknown = 0, kDone = 1};

Coding DoneIf(bool succeeded) { return succeeded ? Coding::kDone : Coding::kFailed; }

// Both return where the text goes on.
char* PrintRank(char* out, uint16_t rank) {
  constexpr int kHexadecimal = 16, kDigits = 4;
  return std::to_chars(out, out + kDigits, rank, kHexadecimal).ptr;
}

// Ranks 26 and 3 give "1a.3", without leading zeros.
char* PrintRanks(KeyBuffer& key, FeatureRanks ranks) {
  char* const point = PrintRank(key.data(), ranks.element);
  *point = '.';
  return PrintRank(point + 1, ranks.feature);
}

// Writes the NUL and an empty tail.
void EndKey(char* end) { end[0] = end[1] = '\0'; }

// Counts up to `mask`, from 0.
[[nodiscard]] bool TakeNextCode(ZKS_IndexHandle& aux, FeatureRanks ranks, uint32_t mask, uint32_t& code) {
  TreeEntry counter{};
  *PrintRanks(counter.key, ranks) = kCounterMark;
  code = 0;
  // The first symbol of these ranks creates the counter at 0 and gets code 0.
  if (FindTreeKey(aux.tree, counter.key.data()) != KeyPlace::kFound) {
    ++aux.header.totalPositions;
    return InsertAbsentEntry(aux.tree, counter);
  }
  if (!CurrentTreeEntry(aux.tree, counter)) return false;
  code = counter.value < mask ? static_cast<uint32_t>(counter.value + 1) : mask;  // At most the mask.
  // Tests the value before the increment, so a full counter is not written again. With a mask of 3
  // successive symbols get 0, 1, 2, 3, 3: from there on they share the last code.
  return counter.value++ >= mask || ReplaceTreeEntry(aux.tree, counter);
}

[[nodiscard]] bool AddSymbol(ZKS_IndexHandle& aux, FeatureRanks ranks, TreeEntry& symbol, uint32_t mask,
                             uint32_t& code) {
  // An early return leaves the flag set, and EncodeSymbol then refuses this index.
  aux.dirty = aux.failed = true;  // Failed until both entries are in.
  aux.header.flags &= ~kIndexCompact;
  ++aux.header.totalPositions;
  if (!TakeNextCode(aux, ranks, mask, code)) return false;
  symbol.value = code;
  aux.failed = !InsertTreeEntry(aux.tree, symbol);
  return !aux.failed;
}

Coding EncodeSymbol(ZKS_IndexHandle& index, FeatureRanks ranks, const FeatureValue& value, bool add, uint32_t& code) {
  if (!AttachAuxIndex(index) || index.aux->failed) return Coding::kFailed;
  ZKS_IndexHandle& aux = *index.aux;
  const uint32_t mask = index.postings->briefMask();
  TreeEntry symbol;
  FormatAuxKey(index, symbol.key, ranks, &value);
  EndSearch(aux);
  const KeyPlace place = FindTreeKey(aux.tree, symbol.key.data());
  if (place == KeyPlace::kFailed) return Coding::kFailed;
  if (place != KeyPlace::kFound) return add ? DoneIf(AddSymbol(aux, ranks, symbol, mask, code)) : Coding::kUnknown;

  if (!CurrentTreeEntry(aux.tree, symbol)) return Coding::kFailed;
  // A symbol's entry holds its code as the value, so a tail here is an error.
  if (KeyEntryTail(aux.tree, symbol) != 0) return DoneIf(Fail(kErrSymbolHasPostings, std::string(value.text)));
  code = static_cast<uint32_t>(std::min<uint64_t>(symbol.value, mask));
  return Coding::kDone;
}

[[nodiscard]] bool EncodeNumber(std::string_view text, uint32_t mask, uint32_t& code) {
  int64_t number = 0;
  if (!LeadingNumber(text, 0, INT64_MAX, number)) {
    return Fail(kErrFeatureNotNumber, std::string(text));
  }
  code = static_cast<uint32_t>(std::min<int64_t>(number, mask));
  return true;
}

Coding EncodeValue(ZKS_IndexHandle& index, FeatureRanks ranks, const FeatureValue& value, bool add, uint32_t& code) {
  if (value.kind < ElementKind::kUnit || value.kind > ElementKind::kFeature) {
    return DoneIf(FailWithMark(kErrIndexInvariant, kMarkUnknownElementKind));
  }
  // The code stays 0, as EncodeFeatureValue set it.
  if (value.kind == ElementKind::kBoolean || value.text.empty()) return Coding::kDone;
  if (value.kind == ElementKind::kFeature && !value.digital) return EncodeSymbol(index, ranks, value, add, code);
  return DoneIf(EncodeNumber(value.text, index.postings->briefMask(), code));
}

// The ranks of elements follow those of the units.
[[nodiscard]] bool EncodeBit(const ZKS_IndexFrame& frame, uint16_t rank, uint32_t& code) {
  // With 5 units, rank 8 gives bit 2 and code 4. A rank among the units wraps round to a huge
  // number, which the check below rejects too.
  const uint32_t bit = rank - frame.unitCount - 1;
  if (bit >= kBitsFrameCapacity) return FailWithMark(kErrIndexInvariant, kMarkRankBeyondBits);
  code = 1U << bit;
  return true;
}

}  // namespace

void FormatAuxKey(const ZKS_IndexHandle& index, KeyBuffer& key, FeatureRanks ranks, const FeatureValue* value) {
  char* end = PrintRanks(key, ranks);
  if (value) {
    *end++ = kSymbolMark;
    const uint32_t charset = index.tree.charset;
    // Long values are cut to what the prefix leaves free, so values that differ only beyond the
    // cut share one key and one code.
    const size_t room = kMaxStringKeyText - 1 - (end - key.data());
    const size_t length = CutToChars(value->text, room, charset).copy(end, room);
    end[length] = '\0';
    // Unless the value is case-sensitive, "Red" and "red" become the same symbol. Lowering may
    // change the length, so the end is taken from its result.
    end += value->sensitive ? std::strlen(end) : Z_ToLowerStr(end, static_cast<int32_t>(length), charset);
  }
  EndKey(end);
}

[[nodiscard]] int32_t EncodeFeatureValue(ZKS_IndexHandle& index, FeatureRanks ranks, const FeatureValue* value,
                                         bool add, uint32_t& code) {
  code = 0;
  const FrameStructure structure = index.postings ? index.postings->frame.structure : FrameStructure::kNone;
  // Here neither the feature's rank nor the value matters.
  if (structure == FrameStructure::kBits)
    return EncodeBit(index.postings->frame, ranks.element, code) ? ranks.element : -1;
  if (structure != FrameStructure::kBrief && structure != FrameStructure::kEntire) return 0;

  const Coding coding = value ? EncodeValue(index, ranks, *value, add, code) : Coding::kDone;
  if (coding != Coding::kDone) return static_cast<int32_t>(coding);
  // The brief frame keeps the code above its low briefWidth bits: with a width of 8, code 5
  // becomes 1280.
  if (structure == FrameStructure::kBrief) code <<= index.postings->briefWidth;
  return ranks.element;
}

}  // namespace qmv
