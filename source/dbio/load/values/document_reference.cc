#include "load/values/document_reference.h"

#include <zunkit/provider.h>
#include <zunkit/text.h>

#include "foundation/errors.h"
#include "load/values/document_filter.h"

namespace qmv {
namespace {

constexpr const char* kTagMark = "^";
constexpr const char* kPairMark = "|";

enum class Part { kBit, kFirst, kSecond };

struct Tags {
  std::optional<uint16_t> kind;
  std::optional<ZKS_FormatDict> format;
};

struct Reference {
  ColumnValuePtr value;    // Null for a blank reference, and for an empty file.
  bool isMissing = false;  // The latter.
  Tags tags;

  uint16_t& kind() { return value->storageKind; }
  std::string FilterName() const { return std::string(tags.format ? FieldText(tags.format->formatName) : ""); }
};

// References stay in the input's character set, in which both marks occur as trail bytes.
struct Split {
  std::string_view before;
  std::optional<std::string_view> after;
};

Split SplitAt(const DocumentConverter& converter, std::string_view text, const char* mark) {
  const int32_t at =
      *mark ? Z_GetFirstSubStrOffset(text.data(), static_cast<int32_t>(text.size()), mark, converter.input.charset)
            : -1;
  if (at < 0) return {text};
  return {text.substr(0, at), text.substr(at + std::strlen(mark))};
}

bool FailOnInput(const DocumentConverter& converter, int32_t code, std::string_view text) {
  Z_SetLastErrorEx(code, std::string(text).c_str(), converter.input.charset);
  return false;
}

[[nodiscard]] bool ParseReferenceTags(DocumentConverter& converter, std::optional<std::string_view> text, Tags& tags) {
  while (text) {
    const Split split = SplitAt(converter, *text, kTagMark);
    const std::string word(TrimAscii(split.before));
    text = split.after;
    if (word.empty()) return Fail(kErrEmptyReferenceWord);
    const std::optional<uint16_t> kind = DocumentKindOfWord(word);
    if (kind ? tags.kind.has_value() : tags.format.has_value())
      return FailOnInput(converter, kErrRepeatedReferenceWord, word);
    if (kind) {
      tags.kind = kind;
    } else if (const ZKS_FormatDict* format = FindLoadFormat(converter.formats, 0, word.c_str(), nullptr)) {
      tags.format = *format;
    } else {
      return false;
    }
  }
  return true;
}

// Makes `path` that of a file that exists. For a URL that is `copy`.
[[nodiscard]] bool ResolveReferencePath(const DocumentConverter& converter, std::string& path, TempFile& copy) {
  if (Z_CheckURLName(path.c_str())) {
    char fetched[kMaxPath];
    if (!Z_GetURLFile(path.c_str(), fetched, sizeof fetched)) return false;
    copy.Adopt(fetched);
    path = fetched;
    return true;
  }
  Z_CorrectSubdirSymbol(path.data(), converter.input.charset);
  if (Z_IsValidFileName(path.c_str())) return true;
  std::string joined = converter.input.baseDirectory + path;
  if (Z_IsAbsoluteDevice(path.c_str()) || joined.size() >= kMaxPath || !Z_IsValidFileName(joined.c_str())) {
    return FailOnInput(converter, kErrNoSuchFile, path);
  }
  path = std::move(joined);
  return true;
}

// Null on failure.
[[nodiscard]] const ZKS_FormatDict* ChooseFormat(DocumentConverter& converter, const std::string& path, Part part,
                                                 const Tags& tags, bool bySuffix) {
  if (tags.format) return &*tags.format;
  const int32_t suffix = bySuffix && tags.kind != kKindBaseReference ? Z_GetFileNameSuffixOffset(path.c_str()) : -1;
  if (suffix >= 0 && path[suffix] != '\0') return FindLoadFormat(converter.formats, 0, nullptr, &path[suffix]);
  return part == Part::kBit ? &converter.formats.suit.bit : &converter.formats.suit.text;
}

uint16_t ChooseKind(const ZKS_RAWDesc& options, Part part, const Tags& tags) {
  if (tags.kind) return *tags.kind;
  if (part == Part::kSecond && options.waiveDocumentRefer) return kStoredAsNull;
  return DefaultKind(part == Part::kBit ? options.classBitStore : options.classDocumentStore);
}

// Makes the value for a path whose tags are in `reference` already.
[[nodiscard]] bool ReferTo(DocumentConverter& converter, std::string path, Part part, bool bySuffix,
                           Reference& reference) {
  const ZKS_FormatDict* format = ChooseFormat(converter, path, part, reference.tags, bySuffix);
  if (!format) return false;
  const uint16_t kind = ChooseKind(*converter.options, part, reference.tags);
  TempFile copy;
  if (kind != kStoredAsLink && kind != kKindBaseReference) {
    if (!ResolveReferencePath(converter, path, copy)) return false;
    reference.isMissing = Z_GetFileSizeEx(path.c_str()) == 0;
    if (reference.isMissing) return Z_GetLastError() == 0;
  }
  reference.value = MakeFileValue(path);
  if (!reference.value) return false;
  SetValueFormat(*reference.value, *format);
  reference.value->storageKind = kind;
  if (copy) reference.value->flags = kValueOwnsFile;
  copy.Keep();
  return true;
}

[[nodiscard]] bool ParseDocumentReference(DocumentConverter& converter, std::string_view text, Part part, bool bySuffix,
                                          Reference& reference) {
  text = TrimAscii(text);
  const Split split = SplitAt(converter, text.substr(text.starts_with('@')), kTagMark);
  if (!ParseReferenceTags(converter, split.after, reference.tags)) return false;
  if (part == Part::kSecond && (reference.tags.kind == kStoredAsLink || reference.tags.kind == kKindBaseReference)) {
    return FailOnInput(converter, kErrSecondDocumentValue, text);
  }
  const std::string_view path = TrimAscii(split.before);
  return path.empty() || ReferTo(converter, std::string(path), part, bySuffix, reference);
}

[[nodiscard]] bool ConvertBitList(DocumentConverter& converter, RecordDraft& record, std::string_view text,
                                  const ZKS_ColumnEntry& column, bool keepEmpty) {
  for (std::optional rest = text.substr(1); rest;) {
    const Split split = SplitAt(converter, *rest, converter.input.separator.c_str());
    rest = split.after;
    Reference piece;
    if (!ParseDocumentReference(converter, split.before, Part::kBit, converter.options->fileSuffixPrior, piece))
      return false;
    if (piece.value) AddBitValue(record, std::move(piece.value), column, keepEmpty);
  }
  return true;
}

// The next two leave the document in `first` and what goes ahead of it in `second`; either may end up without a value.

[[nodiscard]] bool ReadSingleReference(DocumentConverter& converter, std::string_view text, Reference& first,
                                       Reference& second) {
  if (!ParseDocumentReference(converter, text, Part::kFirst, converter.options->fileSuffixPrior, first)) return false;
  if (!first.value) return true;
  const uint16_t kind = first.kind();
  if (kind == kKindTextOfPair || kind == kKindIndexOnly) return Fail(kErrSecondDocumentValue);
  if (KindStoresContent(kind) && !PrepareMarkupDocument(converter, first.value, nullptr)) return false;

  const bool needsText = kind == kStoredAsLink || !IsTextFormat(converter.formats, first.value->formatID);
  if (kind != kKindBaseReference && needsText &&
      !FilterDocumentValue(converter, *first.value, first.FilterName(), second.value))
    return false;
  if (kind == kKindBaseReference || (kind == kStoredAsNull && needsText && !second.value)) first.value.reset();
  return true;
}

// Tags written only behind the pair were meant for both.
void ShareMovedKind(const ZKS_RAWDesc& options, Reference& first, Reference& second) {
  const bool secondIsStored = second.value && second.kind() != kStoredAsNull;
  if (KindStoresContent(first.kind())) {
    if (second.value && (first.tags.kind || secondIsStored)) second.kind() = first.kind();
  } else if (first.kind() != kStoredAsLink && first.kind() != kKindBaseReference) {
    if (secondIsStored) {
      std::swap(first.kind(), second.kind());
    } else {
      first.kind() = DefaultKind(options.classDocumentStore);
    }
  }
}

[[nodiscard]] bool ApplyBaseReference(const DocumentConverter& converter, Reference& first, Reference& second) {
  const ColumnValuePtr base = std::move(first.value);
  if (!second.value || second.kind() == kStoredAsNull) return true;
  if (KindStoresContent(second.kind())) return PrepareMarkupDocument(converter, second.value, base->data);
  second.value.reset();
  return true;
}

[[nodiscard]] bool TakeSecondAsText(DocumentConverter& converter, Reference& first, Reference& second) {
  const bool firstIsDumb = first.kind() == kStoredAsNull;
  const bool wasTextOfPair = second.kind() == kKindTextOfPair;
  if (!IsTextFormat(converter.formats, second.value->formatID)) {
    const ColumnValuePtr document = std::move(second.value);
    if (!FilterDocumentValue(converter, *document, second.FilterName(), second.value)) return false;
  }
  if (!second.value) {
    if (firstIsDumb) first.value.reset();
  } else if (firstIsDumb || wasTextOfPair) {
    second.kind() = firstIsDumb ? kKindIndexOnly : uint16_t{kStoredAsNull};
  }
  return true;
}

[[nodiscard]] bool ReadReferencePair(DocumentConverter& converter, const Split& pair, Reference& first,
                                     Reference& second) {
  const bool bySuffix = converter.options->fileSuffixPrior;
  const Split secondParts = SplitAt(converter, *pair.after, kTagMark);
  const bool movesTags = secondParts.after && !SplitAt(converter, pair.before, kTagMark).after;
  std::string firstText(pair.before);
  if (movesTags) firstText.append(kTagMark).append(*secondParts.after);

  if (!ParseDocumentReference(converter, movesTags ? secondParts.before : *pair.after, Part::kSecond,
                              bySuffix || movesTags, second))
    return false;
  if (!second.value && !second.isMissing) return Fail(kErrSecondDocumentValue);
  if (!ParseDocumentReference(converter, firstText, Part::kFirst, bySuffix, first)) return false;
  if (!first.value) return !second.value || Fail(kErrSecondDocumentValue);

  if (movesTags) ShareMovedKind(*converter.options, first, second);
  const auto isText = [](uint16_t kind) { return kind == kKindTextOfPair || kind == kKindIndexOnly; };
  if (first.kind() == kKindBaseReference) return ApplyBaseReference(converter, first, second);
  if (isText(first.kind())) return Fail(kErrSecondDocumentValue);
  return !second.value || !isText(second.kind()) || TakeSecondAsText(converter, first, second);
}

}  // namespace

[[nodiscard]] bool ConvertDocumentReference(DocumentConverter& converter, RecordDraft& record, std::string_view text,
                                            const ZKS_ColumnEntry& column, bool keepEmpty) {
  if (column.type == ColumnType::kBit) return ConvertBitList(converter, record, text, column, keepEmpty);
  const Split pair = SplitAt(converter, text, kPairMark);
  if (pair.after && SplitAt(converter, *pair.after, kPairMark).after)
    return FailOnInput(converter, kErrSecondDocumentValue, text);
  Reference first, second;
  if (!(pair.after ? ReadReferencePair(converter, pair, first, second)
                   : ReadSingleReference(converter, text, first, second)))
    return false;
  AddDocumentColumnValue(record, std::move(first.value), column, ValueOrder::kAhead);
  AddDocumentColumnValue(record, std::move(second.value), column, ValueOrder::kAhead);
  return true;
}

[[nodiscard]] bool FilterDocumentValue(DocumentConverter& converter, const ZKS_ColumnValue& document,
                                       const std::string& filterName, ColumnValuePtr& text) {
  const ZKS_RAWDesc& options = *converter.options;
  TempFile file;
  const FilterRequest request = {.data = AsText(document.bytes()),
                                 .isFile = document.isFile != 0,
                                 .isLink = document.storageKind == kStoredAsLink,
                                 .formatID = document.formatID,
                                 .filterName = filterName,
                                 .charset = options.dbCharset,
                                 .masksFailure = options.maskOEMFilterError != 0};
  if (!FilterDocumentFile(converter.formats, request, file)) return false;
  Reference reference;
  if (file && !ReferTo(converter, file.path(), Part::kSecond, true, reference)) return false;
  if (!reference.value) return true;

  const bool isElsewhere = document.storageKind == kStoredAsLink || document.storageKind == kStoredAsNull;
  reference.kind() = options.waiveOEMFilterText ? kKindIndexOnly
                     : isElsewhere              ? DefaultKind(options.classDocumentStore)
                                                : document.storageKind;
  reference.value->flags = kValueOwnsFile;
  file.Keep();
  text = std::move(reference.value);
  return true;
}

}  // namespace qmv
