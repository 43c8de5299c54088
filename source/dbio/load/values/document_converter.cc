/*
 * Converts documents, phrases and bit values, from input text or from a host's record set, and
 * adds them to a record draft. Input text is sorted into empty values, references that begin with
 * '@', and plain values that hold their content; a host's value arrives with its kind, format and
 * file flags, which are translated. Both ways end in AddDocumentColumnValue, where the order
 * passed along decides which values survive in a column that cannot keep them all. The converter
 * supplies the formats and options to both.
 */
#include "load/values/document_converter.h"

#include "foundation/errors.h"
#include "kit/files.h"
#include "load/values/document_reference.h"
#include "raw/raw_value.h"
#include "storage/record/record_set.h"

namespace qmv {
namespace {

// These are matched without regard to case. Some kinds here are known only during conversion, so a
// word being found does not mean that its kind suits every value.
constexpr std::pair<std::string_view, uint16_t> kKindWords[] = {
    {"ALONE", kStoredInOwnFile},   {"CLASS", kStoredInSideFile}, {"LINK", kStoredAsLink},
    {"URL", kStoredAsLink},        {"DUMB", kStoredAsNull},      {"BASE", kKindBaseReference},
    {"\xFF\xFE", kKindTextOfPair}, {"\xFF\xFF", kKindIndexOnly},
};

// --- Values that hold their document ---

// Only TRANS input can carry anything but text.
[[nodiscard]] bool ApplyFormatName(DocumentConverter& converter, ZKS_ColumnValue& value, const char* name) {
  const ZKS_FormatDict* format = FindLoadFormat(converter.formats, 0, name, nullptr);
  if (!format) return false;
  const bool isText = IsTextFormat(converter.formats, format->formatId);
  if (!isText && converter.options->inputKind != kInputTransport) return Fail(kErrFormatNeedsFile, name);
  const bool isMarkup = isText && format->formatId != converter.formats.suit.text.formatId;
  // A markup document's own closing NUL is not content: 10 bytes ending in NUL become 9. The index
  // needs at least one byte, which ConvertDocumentValue ensures by turning empty texts away.
  if (isMarkup && value.data[value.length - 1] == '\0') --value.length;
  SetValueFormat(value, *format);
  return true;
}

[[nodiscard]] bool ApplyStorageName(ZKS_ColumnValue& value, const char* name) {
  const std::optional<uint16_t> kind = DocumentKindOfWord(name);
  if (kind) value.storageKind = *kind;
  return kind || Fail(kErrUnknownStorageWord, name);
}

[[nodiscard]] bool ConvertPlainValue(DocumentConverter& converter, RecordDraft& record, const RawText& text,
                                     const ZKS_ColumnEntry& column, bool keepEmpty) {
  ColumnValuePtr value = MakeColumnValue(text.bytes);
  if (!value) return false;
  SetValueFormat(*value, converter.formats.suit.text);
  // Text format and default kind are set first, so that a format or storage name given with the
  // value can override them.
  value->storageKind = DefaultKind(converter.options->classDocumentStore);
  // A phrase is kept as text; any format or storage name that came with it is ignored.
  if (column.type == ColumnType::kPhrase) {
    AddDocumentColumnValue(record, std::move(value), column, ValueOrder::kBehind);
    return true;
  }
  if (*text.formatName && !ApplyFormatName(converter, *value, text.formatName)) return false;
  if (*text.storageName && !ApplyStorageName(*value, text.storageName)) return false;
  if (column.type == ColumnType::kBit) {
    AddBitValue(record, std::move(value), column, keepEmpty);
    return true;
  }
  // A null kind stores no content, so it needs no preparation and is added as it stands.
  if (value->storageKind != kStoredAsNull) {
    // Words such as LINK or BASE pass ApplyStorageName but are refused here, since this value
    // carries its content and does not point to it.
    if (!KindStoresContent(value->storageKind)) return Fail(kErrFormatNeedsFile, text.storageName);
    if (!PrepareMarkupDocument(converter, value, nullptr)) return false;
  }
  AddDocumentColumnValue(record, std::move(value), column, ValueOrder::kAhead);
  return true;
}

// --- Values of record sets ---

// `source` is a ZKS_DATAColumn or one of its further values.
template <typename Source>
uint16_t KindOfHostValue(const Source& source, uint16_t defaultKind) {
  const uint16_t kind = source.storageKind;
  // An explicit kind wins over the flags. Any other number falls through to them in order, so a
  // value marked both null and link becomes a null.
  if (KindStoresContent(kind) || kind == kStoredAsLink || kind == kStoredAsNull) return kind;
  if (source.isNull) return kStoredAsNull;
  if (source.isLink) return kStoredAsLink;
  return source.keepFile ? uint16_t{kStoredInOwnFile} : defaultKind;
}

template <typename Source>
[[nodiscard]] ColumnValuePtr TakeHostValue(DocumentConverter& converter, Source& source, uint16_t defaultKind) {
  // A format number of 0 stands for plain text.
  const ZKS_FormatDict* format = source.formatID ? FindLoadFormat(converter.formats, source.formatID, nullptr, nullptr)
                                                 : &converter.formats.suit.text;
  ColumnValuePtr value = format ? MakeColumnValue(AsText(ValueBytes(source))) : nullptr;
  // An unknown format and a lack of memory both end as null, which the callers treat as failure.
  if (!value) return nullptr;
  SetValueFormat(*value, *format);
  value->storageKind = KindOfHostValue(source, defaultKind);
  value->isFile = source.isFile;
  // A file the host does not ask to keep passes to the new value, which deletes it when freed. The
  // source's flag is cleared only after it was copied above, so the source no longer names the
  // file as its own.
  if (source.isFile && !source.keepFile) {
    source.isFile = 0;
    value->flags = kValueOwnsFile;
  }
  return value;
}

[[nodiscard]] bool NeedsFilteredText(const DocumentConverter& converter, const ZKS_DATAColumn& entry,
                                     const ZKS_ColumnValue& value) {
  // Text needs no filter, and an empty or null value has nothing to filter. An entry with further
  // values is not filtered either.
  if (entry.further || entry.isNull || value.length == 0 || IsTextFormat(converter.formats, value.formatID))
    return false;
  // A link qualifies only if it is a valid file name, since the filter needs content it can reach.
  return KindStoresContent(value.storageKind) || (value.storageKind == kStoredAsLink && Z_IsValidFileName(value.data));
}

}  // namespace

void NoteInputFile(InputFileFacts& facts, const ZKS_RAWDesc& raw) {
  facts.charset = raw.inputCharset;
  // Separator and directory are copied by their stated lengths, so neither has to end in a NUL.
  facts.separator.assign(raw.inputSeparator, raw.inputSeparatorLength);
  facts.baseDirectory.assign(raw.dataPath, raw.dataPathLength);
}

[[nodiscard]] std::optional<uint16_t> DocumentKindOfWord(std::string_view word) {
  for (const auto& [known, kind] : kKindWords) {
    if (EqualsNoCase(word, known)) return kind;
  }
  return std::nullopt;
}

void AddBitValue(RecordDraft& record, ColumnValuePtr value, const ZKS_ColumnEntry& column, bool keepEmpty) {
  const uint16_t kind = value->storageKind;
  // A null is added only when empty values are to be kept; kinds outside this test are dropped
  // without an error.
  if (KindStoresContent(kind) || kind == kStoredAsLink || (kind == kStoredAsNull && keepEmpty)) {
    AddDocumentColumnValue(record, std::move(value), column, ValueOrder::kBehind);
  }
}

[[nodiscard]] bool ConvertDocumentValue(DocumentConverter& converter, RecordDraft& record, const RawText& text,
                                        const ZKS_ColumnEntry& column, bool keepEmpty) {
  const bool holdsDocuments = column.type != ColumnType::kPhrase;
  // A phrase is never binary, and below it is never a reference either, so one that begins with
  // '@' is plain text.
  const bool isBinary = holdsDocuments && !IsTextKindFormat(text.formatName);
  // A leading NUL means an empty text, but in a binary format it may be content, so there only a
  // length of 0 counts as empty.
  if (text.bytes.empty() || (text.bytes[0] == '\0' && !isBinary))
    return !keepEmpty || AddPlaceholder(record, column.columnID);
  if (!isBinary) {
    // Trimming serves the tests only: " @a.txt" is taken as a reference, while a plain value is
    // stored with its blanks.
    const std::string_view trimmed = TrimAscii(FieldText(text.bytes));
    // A text of blanks adds nothing, not even a placeholder when `keepEmpty` is set.
    if (trimmed.empty()) return true;
    if (holdsDocuments && trimmed[0] == '@')
      return ConvertDocumentReference(converter, record, trimmed, column, keepEmpty);
  }
  return ConvertPlainValue(converter, record, text, column, keepEmpty);
}

[[nodiscard]] bool ConvertHostDocument(DocumentConverter& converter, RecordDraft& record, ZKS_DATAColumn& entry,
                                       const ZKS_ColumnEntry& column, bool isNewRecord) {
  const bool isDocument = column.type == ColumnType::kDocument;
  const uint16_t defaultKind =
      DefaultKind(isDocument ? converter.options->classDocumentStore
                             : column.type == ColumnType::kBit && converter.options->classBitStore);
  // The further values go in first, each behind the last, so that the entry's own value can then
  // be put ahead of them. If a later step fails, those already added stay in the record, which
  // frees them.
  for (ZKS_DATAValue* further = entry.further; further; further = further->next) {
    ColumnValuePtr value = TakeHostValue(converter, *further, defaultKind);
    if (!value) return false;
    AddDocumentColumnValue(record, std::move(value), column, ValueOrder::kBehind);
  }
  // A new record must be indexed, and that takes the document's content.
  if (isDocument && isNewRecord && (entry.isNull || (entry.isLink && !Z_IsValidFileName(entry.value))))
    return Fail(kErrDocumentNotCopyable);
  // `text` stays null unless the filter below fills it, and adding a null value does nothing.
  ColumnValuePtr value = TakeHostValue(converter, entry, defaultKind), text;
  if (!value) return false;
  if (isDocument && NeedsFilteredText(converter, entry, *value) && !FilterDocumentValue(converter, *value, "", text))
    return false;
  // The document goes in before its text; as both are put ahead, the text ends up in front.
  AddDocumentColumnValue(record, std::move(value), column, ValueOrder::kAhead);
  AddDocumentColumnValue(record, std::move(text), column, ValueOrder::kAhead);
  return true;
}

}  // namespace qmv
