/*
 * Builds, copies, frees and reads the images that keep a record's image columns. An image names no
 * columns, so its meaning rests on the list in images.columns: BuildColumnImage writes a field for
 * each entry in that order, and ImageFieldWalker takes the fields apart in the same order. A
 * rebuild pairs the old fields with the new pieces. ReadColumnImage passes the selected fields to
 * DeliverField, which turns them into entries of a record set.
 */
#include "storage/columns/column_image.h"

#include "storage/store.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkNoColumnTable = 3300;
constexpr uint32_t kMarkEmptyColumnTable = 3301;

constexpr float kDefaultWeight = 1.0F;

[[nodiscard]] bool ImageHasPresenceByte(const ZKS_ColumnEntry& column) {
  return HoldsDocuments(column) && !ImageHasWeight(column);
}

ByteSpan PieceOf(std::span<const ZKS_ImagePiece> pieces, uint32_t columnID) {
  const auto found = std::ranges::find(pieces, columnID, &ZKS_ImagePiece::columnID);
  return columnID == 0 || found == pieces.end() ? ByteSpan{} : found->bytes;
}

// A missing weight still takes its four bytes, because the fields after it are found by position.
// The filler is what IsDummyValue recognises when the walker reads it back.
void AppendWeight(ByteVector& image, ByteSpan weight) {
  if (weight.size() < sizeof(float)) {
    image.insert(image.end(), sizeof(float), kDummyKeyByte);
  } else {
    AppendBytes(image, weight.first(sizeof(float)));
  }
}

void AppendSection(ByteVector& image, const ZKS_ColumnEntry& column, ByteSpan section) {
  if (section.empty()) AppendAbsentSection(image, column);
  AppendBytes(image, section);
}

void AppendFieldWithWeight(ByteVector& image, const ZKS_ColumnEntry& column, const ImageField& old, ByteSpan weight) {
  if (ImageHasPresenceByte(column)) image.push_back(old.present);
  if (ImageHasWeight(column)) AppendWeight(image, weight.empty() ? old.weight : weight);
  if (ImageHasSection(column)) AppendSection(image, column, old.section.bytes);
}

// A column that keeps a weight alone has to show presence through it: a new value without an old
// weight gets 1.0, a value with one keeps it, and no value writes the dummy even if a weight stood
// there.
void AppendFieldWithValue(ByteVector& image, const ZKS_ColumnEntry& column, const ImageField& old, ByteSpan section) {
  if (ImageHasPresenceByte(column)) {
    image.push_back(!section.empty());
  } else if (ImageHasSection(column)) {
    if (ImageHasWeight(column)) AppendWeight(image, old.weight);
    AppendSection(image, column, section);
  } else if (!section.empty() && old.weight.empty()) {
    AppendLE<float>(image, kDefaultWeight);  // A weight alone also tells that there is a value.
  } else {
    AppendWeight(image, section.empty() ? ByteSpan{} : old.weight);
  }
}

[[nodiscard]] bool PutWeightInFront(ZKS_DATAColumn& entry, ByteSpan weight) {
  ByteVector value(weight.begin(), weight.end());
  AppendBytes(value, ValueBytes(entry));
  return SetEntryValue(entry, value);
}

[[nodiscard]] bool DeliverField(ZKS_DBStore& store, const ImageField& field, const ValueStyle& style, bool valuesOnly,
                                ZKS_DATARecord& set) {
  const ZKS_ColumnEntry& column = *field.column;
  // Only a BIT or DOCUMENT field that keeps no weight can be present, so its bytes are the
  // presence byte alone.
  if (!valuesOnly && field.present) {
    return SetEntryValue(AddSetEntry(set, column.columnID, FieldText(column.typeName)), field.bytes);
  }
  if (valuesOnly || field.weight.empty()) {
    return field.section.phraseKind == kPhraseNull || DeliverSection(store, column, field.section, style, set);
  }
  if (field.section.empty()) {
    AddSetEntry(set, column.columnID, FieldText(column.typeName));
  } else if (!DeliverSection(store, column, field.section, style, set)) {
    return false;
  }
  ZKS_DATAColumn& entry = EntriesOf(set).back();
  // The mode has to be chosen before the weight goes in, since it depends on whether the entry had
  // a value without it.
  entry.weightMode = entry.value ? kWeightThenText : kWeightAlone;
  return PutWeightInFront(entry, field.weight);
}

}  // namespace

[[nodiscard]] std::optional<ImageField> ImageFieldWalker::Next() {
  if (columns_.empty() || reader_.AtEnd()) return std::nullopt;
  ImageField field;
  const ZKS_ColumnEntry& column = columns_.front();
  field.column = &column;
  columns_ = columns_.subspan(1);

  const ByteSpan start = reader_.rest();
  if (ImageHasPresenceByte(column)) field.present = reader_.Read<uint8_t>() != 0;
  if (ImageHasWeight(column)) field.weight = reader_.Take(sizeof(float));
  if (IsDummyValue(field.weight)) field.weight = {};
  if ((ImageHasSection(column) && !ReadSection(reader_, column, field.section)) || !reader_.ok()) {
    // With no columns left, later calls end at once too; after an overrun the start of the next
    // field is unknown.
    columns_ = {};
    return std::nullopt;
  }
  // The field is what the reads consumed: with 20 bytes left before and 16 after, as for a weight
  // alone, it is the first 4.
  field.bytes = start.first(start.size() - reader_.rest().size());
  return field;
}

[[nodiscard]] bool BuildColumnImage(ZKS_ColumnImageFile& images, std::span<const ZKS_ImagePiece> pieces,
                                    uint64_t& position, bool piecesAreWeights) {
  ZKS_ChunkFile& chunks = images.headed.chunks;
  ByteVector oldImage;
  ZKS_ChunkExtent oldExtent;
  if (position != 0 && !ReadChunk(chunks, position, oldImage, &oldExtent)) return false;

  ByteVector image;
  ImageFieldWalker oldFields(images.columns, oldImage);
  for (const ZKS_ColumnEntry& column : images.columns) {
    // Next() must be called once for each column, former ones included, to stay in step with the
    // list. Past the end of the old image a blank field takes its place, which is also how a first
    // image is built.
    const ImageField old = oldFields.Next().value_or(ImageField{});
    (piecesAreWeights ? AppendFieldWithWeight : AppendFieldWithValue)(image, column, old,
                                                                      PieceOf(pieces, column.columnID));
  }
  // This comes before the comparison so that a chunk with an empty payload is freed too, and the
  // position becomes 0.
  if (image.empty()) return ReplaceChunk(chunks, image, position);
  if (image == oldImage) return true;
  // Weights live here alone, and may change in place. Values go to a new extent, which the record index names along
  // with the record's new image: rewritten in place, they would stand beside the old record after a kill before the
  // index is written.
  if (piecesAreWeights && image.size() <= oldImage.size()) return WriteChunk(chunks, oldExtent, image);
  return ReplaceChunk(chunks, image, position);
}

// The fields kept stay in order, so the target's list must be the source's without its entries of
// identifier 0.
[[nodiscard]] bool CopyColumnImage(ZKS_ColumnImageFile& source, uint64_t& position, ZKS_ColumnImageFile& target) {
  if (position == 0) return true;
  ByteSpan image;
  if (!ReadChunkWorkBuffer(source.headed.chunks, position, image)) return false;
  ByteVector kept;
  ImageFieldWalker fields(source.columns, image);
  while (const auto field = fields.Next()) {
    if (field->column->columnID != 0) AppendBytes(kept, field->bytes);
  }
  return StoreChunk(target.headed.chunks, kept, position);
}

[[nodiscard]] bool FreeColumnImage(ZKS_ColumnImageFile& images, uint64_t position) {
  return position == 0 || !IsColumnImageFileOpen(images) || FreeChunk(images.headed.chunks, position);
}

[[nodiscard]] RecordSetPtr ReadColumnImage(ZKS_DBStore& store, uint64_t position, std::span<const uint32_t> selected,
                                           const ValueStyle& style, bool valuesOnly) {
  if (store.data.columns.empty()) {
    FailWithMark(kErrMaintCheck, IsDataFileOpen(store.data) ? kMarkEmptyColumnTable : kMarkNoColumnTable);
    return nullptr;
  }
  // The fields may point into the chunk file's own memory, so nothing may read from, free in or
  // flush the image file until the loop is done.
  ByteSpan image;
  if (!ReadChunkWorkBuffer(store.images.headed.chunks, position, image)) return nullptr;
  RecordSetPtr set(AllocDataRecordSet(&store.data, store.images.columns.size()));
  if (!set) return nullptr;

  ImageFieldWalker fields(store.images.columns, image);
  while (const auto field = fields.Next()) {
    if (IsColumnSelected(selected, field->column->columnID) && !DeliverField(store, *field, style, valuesOnly, *set)) {
      return nullptr;
    }
  }
  return set;
}

}  // namespace qmv
