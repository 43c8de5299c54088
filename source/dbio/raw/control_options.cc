/*
 * Reads and writes the options of the load control file, one table entry per option, each pairing
 * a function that parses a value into the descriptor with one that spells the descriptor's value
 * back. A reader answers kInvalid for a value that does not fit the option, and kFailed when a
 * lookup, a conversion or the choice of input kind fails. A writer gives no text when the option
 * needs no line, which for most options means that it still has its default. The defaults
 * therefore stand twice, in SetDefaultOptions and in the writers, and the two must agree.
 * SetDefaultOptions has to run before a file is read, since a line changes only the fields of its
 * own option.
 */
#include "raw/control_options.h"

#include <zunkit/text.h>

#include "foundation/errors.h"
#include "foundation/settings.h"
#include "kit/ascii.h"
#include "raw/column_controls.h"
#include "raw/control_file.h"
#include "raw/record_head.h"

namespace qmv {
namespace {

using enum OptionResult;
using Desc = ZKS_RAWDesc;
using Words = std::span<const char* const>;

// Both the default of the record and error counts and the largest value their readers take, so a
// file may also spell it out.
constexpr uint32_t kUnlimited = INT32_MAX;
constexpr uint32_t kDefaultCommitSize = 10'000;
constexpr std::string_view kDefaultSeparator = ";";
// In bytes, for options that take a single element name.
constexpr size_t kMaxMarkLength = 60;

// A record may bring a megabyte for every 32 of configured memory.
constexpr uint32_t kRecordSizeUnit = 0x100000;
constexpr uint32_t kMemoryPerRecordSizeUnit = 32;
// Keeps the limit within 32 bits: 255 times 0x100000 is 267,386,880.
constexpr uint32_t kMaxRecordSizeUnits = 255;

// Each word stands at the index of its value.
constexpr const char* kKindWords[] = {"",         "STANDARD",  "IDENTISTD", "SIMPLESTD", "SEQUENCE",
                                      "FULLTEXT", "TRANSPORT", "ISO2709",   "XML"};
constexpr const char* kBooleanWords[] = {"FALSE", "TRUE"};
// The index is what the descriptor stores, so a new word may only be added at the end.
constexpr const char* kFilterCDataWords[] = {"FALSE", "TRUE", "HIT", "ROW", "ANY"};
constexpr const char* kRepeatWords[] = {"FALSE", "TRUE", "JOIN0", "JOIN1", "JOIN2"};

// Gives the index of the first match, without regard to case, or nothing.
[[nodiscard]] std::optional<uint32_t> IndexOfWord(std::string_view value, Words words) {
  const auto found = std::ranges::find_if(words, [&](const char* word) { return EqualsNoCase(value, word); });
  return found == words.end() ? std::nullopt : std::optional(static_cast<uint32_t>(found - words.begin()));
}

// The temporary array lives until the end of the full expression, so the span made from it stays
// valid during the search.
[[nodiscard]] bool IsOptionTrue(std::string_view value) {
  return IndexOfWord(value, std::array{"1", "TRUE", "YES", "ON"}).has_value();
}
[[nodiscard]] bool IsOptionFalse(std::string_view value) {
  return IndexOfWord(value, std::array{"0", "FALSE", "NO", "OFF"}).has_value();
}

// An invalid value leaves the field as it was. The cast does not check the range, so the caller's
// bounds or word table must fit the field's type.
template <typename Field>
OptionResult Store(Field& field, std::optional<uint32_t> value) {
  if (value) field = static_cast<Field>(*value);
  return value ? kTaken : kInvalid;
}

// Callers build `text` before the condition is tested, so an index into a word table must be in
// range even when no line results.
OptionText TextIf(bool condition, std::string_view text) { return condition ? OptionText(text) : std::nullopt; }

// Reads `text` up to its first NUL. The buffer is cut to the length reported, and a negative
// length means that the conversion failed.
[[nodiscard]] std::optional<std::string> Converted(const char* text, uint32_t from, uint32_t to, size_t room) {
  std::string converted(room, '\0');
  const int32_t length = Z_TranslateText(text, from, converted.data(), to, room, 0);
  if (length < 0) return std::nullopt;
  converted.resize(length);
  return converted;
}

// `room` counts only when the character sets differ. When they are the same, a mark of 60 bytes
// gets room for 61, whatever the caller passed.
[[nodiscard]] std::optional<std::string> InDatabaseCharset(const Desc& raw, const std::string& value, size_t room) {
  return Converted(value.c_str(), raw.inputCharset, raw.dbCharset,
                   CharsetsDiffer(raw.inputCharset, raw.dbCharset) ? room : value.size() + 1);
}

// `text`, which is in `charset`, as the file being written must spell it. An empty text needs no line.
OptionText InFileCharset(ControlWriter& writer, const char* text, uint32_t charset) {
  // The HTML base is a pointer and may be null; the other texts are arrays that may be empty.
  if (!text || !*text) return std::nullopt;
  const uint32_t fileCharset = writer.converted ? writer.raw.dbCharset : writer.raw.inputCharset;
  OptionText converted = Converted(text, charset, fileCharset, ConvertedRoom(std::strlen(text)) + 1);
  // No text can mean either no line or a failed conversion. The flag tells them apart, and
  // ComposeOptionLines stops on it.
  writer.failed |= !converted;
  return converted;
}

// --- Switches, choices and numbers ---

// Where an option that differs from its default is written.
enum class Written { kAlways, kUnconverted, kForISO2709, kNever };

[[nodiscard]] bool IsWritten(const ControlWriter& writer, Written when) {
  return when == Written::kAlways || (when == Written::kUnconverted && !writer.converted) ||
         (when == Written::kForISO2709 && writer.raw.inputKind == kInputISO2709);
}

// A Boolean value, or one of the further words.
template <auto kField, const auto& kWords = kBooleanWords>
OptionResult ReadChoice(Desc& raw, const std::string& value) {
  // The Boolean spellings are tried first, so YES and 1 work for each choice. For
  // XML_FILTER_CDATA, YES stores 1 and ROW, found in the word table, stores 3.
  return Store(raw.*kField, IsOptionTrue(value) ? 1 : IsOptionFalse(value) ? 0 : IndexOfWord(value, kWords));
}

// A line is written only when the switch differs from kDefault. Any nonzero field counts as on, so
// it is compared and spelled as 1.
template <auto kField, uint32_t kDefault, Written kWhen = Written::kAlways>
constexpr ControlOption Switch(const char* name) {
  return {name, ReadChoice<kField>, [](ControlWriter& writer) {
            const bool isOn = writer.raw.*kField != 0;
            return TextIf(isOn != kDefault && IsWritten(writer, kWhen), kBooleanWords[isOn]);
          }};
}

template <auto kField, uint32_t kMinimum, uint32_t kMaximum>
OptionResult ReadNumber(Desc& raw, const std::string& value) {
  return Store(raw.*kField, WholeNumber(value, kMinimum, kMaximum));
}

// The 64-bit default can hold -1 as well as INT32_MAX, so one template serves signed and unsigned
// fields.
template <auto kField, int64_t kDefault, Written kWhen = Written::kAlways>
OptionText WriteNumber(ControlWriter& writer) {
  return TextIf(writer.raw.*kField != kDefault && IsWritten(writer, kWhen), std::to_string(writer.raw.*kField));
}

// Keeps recordsLeft equal to processCount. After an invalid value processCount is unchanged, so
// copying it does no harm.
OptionResult ReadProcessCount(Desc& raw, const std::string& value) {
  const OptionResult result = ReadNumber<&Desc::processCount, 1, kUnlimited>(raw, value);
  raw.recordsLeft = raw.processCount;
  return result;
}

// A mode beyond the table is written as TRUE: 3 gives ROW, 7 gives TRUE.
OptionText WriteFilterCData(ControlWriter& writer) {
  const uint32_t mode = writer.raw.filterCData;
  return TextIf(mode != 0, kFilterCDataWords[mode < std::size(kFilterCDataWords) ? mode : 1]);
}

// SHARE is in neither Boolean word list, so it is taken before ReadChoice could refuse it.
OptionResult ReadThroughAccess(Desc& raw, const std::string& value) {
  if (!EqualsNoCase(value, "SHARE")) return ReadChoice<&Desc::throughAccess>(raw, value);
  raw.throughAccess = kThroughAccessShare;
  return kTaken;
}

OptionText WriteThroughAccess(ControlWriter& writer) {
  return TextIf(writer.raw.throughAccess != 0, writer.raw.throughAccess > 0 ? "TRUE" : "SHARE");
}

// The defaults of these two vary, so FALSE may have to be said.
OptionText WriteMaskFilterError(ControlWriter& writer) {
  // With the setting on, a line is always written, TRUE or FALSE. With it off, only TRUE needs
  // one.
  const bool isOn = writer.raw.maskOEMFilterError != 0;
  return TextIf(isOn || Settings().maskFilterErrors, kBooleanWords[isOn]);
}

// The clamp keeps the index inside the word table. For XML the line is written even for
// kRepeatKeepsLast, because ReadControlFile makes a missing line mean kRepeatJoin1 there.
OptionText WriteRepeatRule(ControlWriter& writer) {
  const int32_t rule = std::clamp<int32_t>(writer.raw.checkTextIterative, kRepeatKeepsLast, kRepeatJoin2);
  return TextIf(!writer.converted && (rule != kRepeatKeepsLast || writer.raw.inputKind == kInputXML),
                kRepeatWords[rule]);
}

// --- Texts ---

OptionResult ReadInputKind(Desc& raw, const std::string& value) { return SetInputKind(raw, value) ? kTaken : kFailed; }

// Always gives a text, so this line is written for the default kind too.
OptionText WriteInputKind(ControlWriter& writer) { return InputKindName(writer.raw.inputKind); }

// Stores the name as the format dictionary returns it, not as the file spells it, together with
// its identifier.
OptionResult ReadBitFormat(Desc& raw, const std::string& value) {
  ZKS_FormatDict format = {};
  if (!ZKF_GetFormatDict(0, value.c_str(), nullptr, &format)) return kFailed;
  SetFieldText(raw.bitFormatName, FieldText(format.formatName));
  raw.bitFormatId = format.formatId;
  return kTaken;
}

OptionText WriteBitFormat(ControlWriter& writer) {
  return TextIf(writer.raw.bitFormatName[0], writer.raw.bitFormatName);
}

// `sizeof "/"` is 2: one byte for the separator appended below and one for the NUL. An empty value
// skips the path check.
OptionResult ReadDataPath(Desc& raw, const std::string& value) {
  const bool fits = value.size() + sizeof "/" <= sizeof raw.dataPath;
  if (!fits || !(value.empty() || Z_IsValidFilePath(value.c_str(), 0))) return kInvalid;
  SetFieldText(raw.dataPath, value);
  raw.dataPathLength = Z_AppendSubdirSymbol(raw.dataPath);
  return kTaken;
}

// A converted file names the data path only when through access is on.
OptionText WriteDataPath(ControlWriter& writer) {
  return TextIf(writer.raw.dataPath[0] && (!writer.converted || writer.raw.throughAccess != 0), writer.raw.dataPath);
}

// The old text is freed and the pointer cleared first, so a repeated line does not leak and an
// empty value leaves null.
OptionResult ReadHtmlBase(Desc& raw, const std::string& value) {
  Z_MemFree(std::exchange(raw.htmlBase, nullptr));
  return value.empty() || Z_TransformText(value.c_str(), raw.inputCharset, raw.dbCharset, &raw.htmlBase, 0) >= 0
             ? kTaken
             : kFailed;
}

// The element names in `value`, joined by commas. There must be one, or with `allowsSeveral` at least one.
OptionResult ReadElementNames(const Desc& raw, const std::string& value, std::span<char> field, bool allowsSeveral) {
  if (value.size() > (allowsSeveral ? field.size() - 1 : kMaxMarkLength)) return kInvalid;
  if (value.empty() && CharsetsDiffer(raw.inputCharset, raw.dbCharset)) return kTaken;
  std::optional<std::string> names = InDatabaseCharset(raw, value, allowsSeveral ? field.size() : kMaxMarkLength);
  if (!names) return kFailed;
  // Splits in place and counts the parts. Comma and semicolon divide names only where several are
  // allowed; there `a;b` counts two and is stored as `a,b`.
  const int32_t count = Z_SegmentMultiStr(names->data(), allowsSeveral ? "\"/,;" : "\"/", raw.dbCharset);
  if (count == 0 || (count > 1 && !allowsSeveral)) return kInvalid;
  Z_UnSegmentMultiStr(names->data(), count, ',');
  // Passed as a C string because `names` keeps its old size, which may reach beyond the joined
  // text.
  SetFieldText(field, names->c_str());
  return kTaken;
}

template <auto kField>
OptionText WriteDatabaseText(ControlWriter& writer) {
  return InFileCharset(writer, writer.raw.*kField, writer.raw.dbCharset);
}

// The field's array size sets the limit when several names are allowed.
template <auto kField, bool kAllowsSeveral = false>
constexpr ControlOption ElementNames(const char* name) {
  return {name,
          [](Desc& raw, const std::string& value) { return ReadElementNames(raw, value, raw.*kField, kAllowsSeveral); },
          WriteDatabaseText<kField>};
}

// Keeps two copies of the separator, one in the database's character set and one in the input's,
// each with its own length.
OptionResult ReadSeparator(Desc& raw, const std::string& value) {
  if (value.size() >= kSeparatorRoom) return kInvalid;
  const std::optional<std::string> converted = InDatabaseCharset(raw, value, kSeparatorRoom);
  if (!converted) return kFailed;
  SetFieldText(raw.separator, *converted);
  raw.separatorLength = static_cast<uint32_t>(converted->size());
  if (value.empty() && CharsetsDiffer(raw.inputCharset, raw.dbCharset)) return kTaken;
  SetFieldText(raw.inputSeparator, value);
  raw.inputSeparatorLength = static_cast<uint32_t>(value.size());
  return kTaken;
}

// The database copy is compared with the default, but the copy written is the one in the file's
// character set.
OptionText WriteSeparator(ControlWriter& writer) {
  const Desc& raw = writer.raw;
  return TextIf(raw.separator[0] && raw.separator != kDefaultSeparator,
                writer.converted ? raw.separator : raw.inputSeparator);
}

// The prefix is stored with the '<' that follows it: `REC` becomes `REC<` with length 4, and an
// empty value becomes `<` with length 1. `sizeof "<"` covers that character and the NUL.
OptionResult ReadTagPrefix(Desc& raw, const std::string& value) {
  if (value.size() + sizeof "<" > sizeof raw.tagPrefix) return kInvalid;
  SetFieldText(raw.tagPrefix, value + '<');
  raw.prefixLength = static_cast<uint32_t>(value.size() + 1);
  return kTaken;
}

// Takes the '<' off again, so a length of 1 means no prefix and no line.
OptionText WriteTagPrefix(ControlWriter& writer) {
  const Desc& raw = writer.raw;
  const bool hasTags = !writer.converted && raw.inputKind != kInputISO2709 && raw.inputKind != kInputXML;
  return TextIf(hasTags && raw.prefixLength > 1, {raw.tagPrefix, raw.prefixLength - 1});
}

// A later sequence replaces an earlier one.
OptionResult ReadColumnSequence(Desc& raw, const std::string& value) {
  RemoveColumnCtrls(raw);
  // From here on WriteColumnSequence writes a line, which it omits while this flag is set.
  raw.noSequence = 0;
  // A copy, because splitting puts NULs into the text.
  std::string names = value;
  const char* name = names.c_str();
  for (int32_t left = Z_SegmentMultiStr(names.data(), ";, \t\n\v\f\r", raw.inputCharset); left > 0; --left) {
    ZKS_ColumnDict column = {};
    if (!LookupRawColumnDict(raw, 0, name, nullptr, column) || !ZKF_AddRawColumnCtrl(&raw, &column, name, 1))
      return kFailed;
    // ReadControlFile uses this count to hold FULLTEXT input to one listed text column at most.
    ++raw.listedCount;
    // Steps over the name and its NUL to the next part.
    name += std::strlen(name) + 1;
  }
  return kTaken;
}

OptionText WriteColumnSequence(ControlWriter& writer) {
  if (writer.raw.noSequence) return std::nullopt;
  std::string names;
  for (const ZKS_RawColumnCtrl& control : std::span(writer.raw.controls, writer.raw.controlCount)) {
    if (!control.inUse) continue;
    if (!names.empty()) names += ',';
    // A failed conversion adds nothing here but sets writer.failed, so the incomplete list is
    // never written to a file.
    names += InFileCharset(writer, control.column.columnName, writer.raw.inputCharset).value_or("");
  }
  return names;
}

// The misspellings are those that control files use.
constexpr ControlOption kOptions[] = {
    {"RECORD_FILE_FORMAT", ReadInputKind, WriteInputKind},
    {"BIT_FORMAT_DEFAULT", ReadBitFormat, WriteBitFormat},
    {"DATA_PATH_DEFAULT", ReadDataPath, WriteDataPath},
    {"DATE_CENTURY_DEFAULT", ReadNumber<&Desc::centuryDefault, 0, INT32_MAX>, WriteNumber<&Desc::centuryDefault, -1>},
    {"HTML_BASE_DEFAULT", ReadHtmlBase, WriteDatabaseText<&Desc::htmlBase>},
    ElementNames<&Desc::segmentMark>("XML_SEGMENT_MARK"),
    ElementNames<&Desc::sentenceMark>("XML_SENTENCE_MARK"),
    ElementNames<&Desc::newLineMark>("XML_NEWLINE_MARK"),
    ElementNames<&Desc::hitShowMark>("XML_HITSHOW_MARK"),
    ElementNames<&Desc::keepCData, true>("XML_KEEP_CDATA"),
    {"XML_FILTER_CDATA", ReadChoice<&Desc::filterCData, kFilterCDataWords>, WriteFilterCData},
    Switch<&Desc::overwritePI, 0>("XML_OVERWRITE_PI"),
    Switch<&Desc::columnAutoMatch, 0, Written::kUnconverted>("COLUMN_AUTO_MATCH"),
    Switch<&Desc::namizeISO2709Field, 0, Written::kForISO2709>("NAMIZE_ISO2709_FIELD"),
    Switch<&Desc::ignoreRecordCrypt, 0>("IGNORE_RECORD_CRYPT"),
    Switch<&Desc::fileSuffixPrior, 1>("FILE_SUFFIX_PRIOR"),
    Switch<&Desc::syncCreateIndex, 1>("SYNC_CREATE_INDEX"),
    {"THROUGHT_ACCESS", ReadThroughAccess, WriteThroughAccess},
    Switch<&Desc::classBitStore, 1>("CLASS_BIT_STORE"),
    Switch<&Desc::classDocumentStore, 1>("CLASS_DOCUMENT_STORE"),
    Switch<&Desc::waiveDocumentRefer, 0, Written::kNever>("WAIVE_DOCUMENT_AFFIX"),
    Switch<&Desc::waiveDocumentRefer, 0>("WAIVE_DOCUMENT_REFER"),
    Switch<&Desc::waiveOEMFilterText, 1>("WAIVE_OEMFILTER_TEXT"),
    {"MASK_OEMFILTER_ERROR", ReadChoice<&Desc::maskOEMFilterError>, WriteMaskFilterError},
    Switch<&Desc::keepTextActual, 1, Written::kUnconverted>("KEEP_TEXT_ACTUAL"),
    {"CHECK_TEXT_ITERATIVE", ReadChoice<&Desc::checkTextIterative, kRepeatWords>, WriteRepeatRule},
    {"MULTI_VALUE_SEPARATER", ReadSeparator, WriteSeparator},
    {"SECTION_TAG_PREFIX", ReadTagPrefix, WriteTagPrefix},
    {"START_RECORD_FROM", ReadNumber<&Desc::startRecord, 1, UINT32_MAX>,
     WriteNumber<&Desc::startRecord, 1, Written::kUnconverted>},
    {"PROCESS_RECORD_NUMBER", ReadProcessCount, WriteNumber<&Desc::processCount, kUnlimited>},
    {"MAX_ERROR_NUMBER", ReadNumber<&Desc::errorLimit, 1, kUnlimited>, WriteNumber<&Desc::errorLimit, kUnlimited>},
    {"MAX_COMMIT_NUMBER", ReadNumber<&Desc::commitSize, 1, kUnlimited>,
     WriteNumber<&Desc::commitSize, kDefaultCommitSize>},
    {kColumnSequenceOption, ReadColumnSequence, WriteColumnSequence},
};

// 2048 of configured memory gives 64 units, so 64 MB; 16 divides to 0 and is raised to 1 unit;
// 10,000 gives 312 and is cut to 255. When the host gives no size, the limit is one unit.
uint32_t RecordSizeLimit() {
  ErrorLock hostNeedNotAnswer;
  uint32_t megabytes = 0;
  if (!ZKF_GetConfigMemsize(&megabytes)) return kRecordSizeUnit;
  return kRecordSizeUnit * std::clamp(megabytes / kMemoryPerRecordSizeUnit, 1u, kMaxRecordSizeUnits);
}

}  // namespace

std::span<const ControlOption> ControlOptions() { return kOptions; }

// Both character sets must be in the descriptor already, since ReadSeparator converts with them.
// Switches that default to 0 are not set here.
void SetDefaultOptions(ZKS_RAWDesc& raw) {
  raw.inputKind = kInputStandard;
  // Outside the range that the reader takes, so no line can produce it.
  raw.centuryDefault = -1;
  raw.fileSuffixPrior = raw.syncCreateIndex = raw.classBitStore = raw.classDocumentStore = 1;
  raw.waiveOEMFilterText = raw.keepTextActual = 1;
  raw.maskOEMFilterError = Settings().maskFilterErrors != 0;
  raw.columnKey = Settings().columnKey;
  // The defaults are always taken.
  (void)ReadSeparator(raw, std::string(kDefaultSeparator));
  (void)ReadTagPrefix(raw, "");
  raw.startRecord = 1;
  raw.recordsLeft = raw.processCount = raw.errorLimit = kUnlimited;
  raw.commitSize = kDefaultCommitSize;
  raw.noSequence = 1;
  raw.recordSizeLimit = RecordSizeLimit();
}

// Index 0 holds the empty word, so an empty name is refused like an unknown one, and the kind
// stays as it was. `xml` gives 8.
[[nodiscard]] bool SetInputKind(ZKS_RAWDesc& raw, const std::string& kindName) {
  const uint32_t kind = IndexOfWord(kindName, kKindWords).value_or(0);
  if (kind == 0) return Fail(kErrUnknownInputKind, kindName);
  raw.inputKind = static_cast<uint8_t>(kind);
  return true;
}

[[nodiscard]] const char* InputKindName(uint8_t kind) { return kKindWords[kind < std::size(kKindWords) ? kind : 0]; }

}  // namespace qmv
