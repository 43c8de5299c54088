/*
 * Turns the text of an index frame into a ZKS_IndexFrame and back. Reading runs in a fixed order:
 * the text is cut into items, the units become the leading elements, ParseHoloindex appends the
 * block's elements behind them, and SettleElements sorts, checks and ranks the result. `unitCount`
 * marks the border between units and other elements, and sorting and key checks start there. The
 * item views point into the caller's text or the file's buffer, which must outlive the parse. The
 * short form leaves out defaults, which works only while the parser fills in the same ones.
 */
#include "index/frame/frame_text.h"

#include <zunkit/text.h>

#include <algorithm>
#include <unordered_set>

#include "foundation/errors.h"
#include "index/frame/holoindex.h"
#include "kit/files.h"

namespace qmv {
namespace {

constexpr uint64_t kMaxFrameFileSize = uint64_t{256} * 1024;
constexpr char kReservedNames[] = "FRE/FREC/POS/POS4/REC/SEG/SEN/TXT/TIT";

enum Unit : size_t { kParagraph, kSentence, kWord, kWord4 };
// Indexed by Unit. Matching takes the first fit, so "SE" gives SEG, "SEN" gives SEN, and POS4 has
// to be written in full.
constexpr std::array<std::string_view, 4> kUnitNames = {"SEG", "SEN", "POS", "POS4"};

// Parsing

struct FrameItems {
  std::array<bool, kUnitNames.size()> units{};
  std::string_view holoindex;
};

// An empty path, from a text of just "@", succeeds and leaves `text` as it was. The size is asked
// first, so a file above the limit is refused before its content is loaded; one of exactly 256 KiB
// still passes.
[[nodiscard]] bool ReadFrameFile(const char* path, uint32_t charset, std::string& text) {
  if (!*path) return true;
  uint64_t size = 0;
  if (!Z_GetFileSize(path, &size)) return false;
  if (size > kMaxFrameFileSize) return FailOnFile(kErrFileTooLarge, path);
  if (!ReadWholeFile(path, text)) return false;
  // A mark left in front would become part of the first item, which would then match no keyword.
  // At most one is removed.
  for (const std::string_view mark : {"\xEF\xBB\xBF", "\xEF\xBF\xBE"}) {
    if (charset == kCharsetUTF8 && text.starts_with(mark)) {
      text.erase(0, mark.size());
      break;
    }
  }
  return true;
}

// Cuts at each ';' or ',' even within a block, so a block cannot contain either character. Empty
// items are skipped: "SEG;;SEN;" reads like "SEG;SEN". A second block fails, because it falls
// through to the unit keywords and matches none.
[[nodiscard]] bool ScanItems(std::string_view text, FrameItems& items) {
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, text.find_first_of(";,"));
    // The last piece has no separator behind it: for a final "SEN" the minimum is 3, not 4, which
    // would run past the end.
    text.remove_prefix(std::min(piece.size() + 1, text.size()));
    const std::string_view item = TrimAscii(piece);
    if (item.empty()) continue;

    if (item.starts_with('<') && items.holoindex.empty()) {
      items.holoindex = item;
    } else if (const auto unit = MatchFrameKeyword(item, kUnitNames)) {
      items.units[*unit] = true;
    } else {
      return Fail(kErrBadFrameText, item.data());
    }
  }
  return true;
}

// Units are ranked in the order of Unit, not of the text: "POS;SEG" gives SEG rank 1 and POS rank
// 2.
void AddUnits(FrameItems items, bool keepRanks, bool defaultUnits, ZKS_IndexFrame& frame) {
  auto& units = items.units;
  if (defaultUnits && std::ranges::count(units, true) == 0) units[kParagraph] = units[kSentence] = units[kWord] = true;
  // Only a frame without the larger units has room for 32-bit word numbers.
  const bool hasLargerUnits = units[kParagraph] || units[kSentence];
  // The exchange stands first so that POS4 is cleared even when `keepRanks` alone would set POS.
  // "SEG;POS4" thus becomes SEG and POS.
  if (hasLargerUnits) units[kWord] |= std::exchange(units[kWord4], false) || keepRanks;
  if (units[kWord4]) units[kWord] = false;

  for (size_t unit = 0; unit < units.size(); ++unit) {
    if (!units[unit]) continue;
    frame.elements.push_back({.name = std::string(kUnitNames[unit]), .rank = static_cast<uint16_t>(++frame.unitCount)});
  }
}

template <typename Record>
void RankByPlace(std::vector<Record>& records) {
  for (uint16_t rank = 0; Record & record : records) record.rank = ++rank;
}

// Sorting by name brings equal names side by side, which the repeat test relies on, and gives two
// frames the common order that CompareIndexFrames walks along.
[[nodiscard]] bool SettleElements(ZKS_IndexFrame& frame, bool keepRanks, uint32_t charset) {
  std::ranges::stable_sort(std::span(frame.elements).subspan(frame.unitCount), {}, &ZKS_FrameElement::name);
  std::unordered_set<std::string_view> keys;
  for (size_t i = frame.unitCount; i < frame.elements.size(); ++i) {
    ZKS_FrameElement& element = frame.elements[i];
    const std::string& key = element.key();
    if (Z_FindFromMultiStr(key.c_str(), kReservedNames, "/", charset)) return Fail(kErrReservedElementName, key);
    const bool nameRepeats = i > 0 && element.name == frame.elements[i - 1].name;
    if (nameRepeats || !keys.insert(key).second) return Fail(kErrDuplicateElement, key);

    // The first feature keeps its place: the ranks that follow from this order are stored in keys.
    if (!element.features.empty())
      std::ranges::sort(std::span(element.features).subspan(1), {}, &ZKS_FrameFeature::name);
    if (!keepRanks) RankByPlace(element.features);
  }
  // The units stand first and so keep their ranks. With three of them the next element gets 4,
  // whatever rank the text gave it.
  if (!keepRanks) RankByPlace(frame.elements);
  // With `keepRanks`, records without a rank in the text still hold 0 and get a free one here.
  return AssignFreeRanks(frame);
}

// Formatting

std::string Tagged(std::string_view tag, std::string_view value) {
  return "<" + std::string(tag) + ">" + std::string(value) + "</" + std::string(tag) + ">";
}

template <typename Record>
std::string RecordOpening(std::string_view tag, const Record& record, bool longForm) {
  std::string text = "<" + std::string(tag) + (longForm ? " Rank=" + std::to_string(record.rank) : "") + ">";
  text += Tagged("Name", record.name);
  return record.alias.empty() ? text : text + Tagged("Alias", record.alias);
}

// The parser sets at most one of the two flags, and neither means SYMBOL. SENSITIVE may be left
// out because ParseFeature starts from it.
std::string FeatureText(const ZKS_FrameFeature& feature, bool longForm) {
  const FeatureValueKind value = feature.digital ? kValueDigital : feature.sensitive ? kValueSensitive : kValueSymbol;
  std::string text = RecordOpening("Feature", feature, longForm);
  if (longForm || value != kValueSensitive) text += Tagged("Value", kValueKeywords[value]);
  return text + "</Feature>";
}

[[nodiscard]] bool AppendElement(const ZKS_FrameElement& element, bool longForm, std::string& text) {
  // A kind below kBoolean wraps round to a huge number, so the one comparison catches kinds on
  // both sides of the range.
  const size_t keyword = static_cast<size_t>(element.kind) - static_cast<size_t>(ElementKind::kBoolean);
  if (keyword >= kEncodeKeywords.size()) return Fail(kErrBadElementEncode);
  text += RecordOpening("Element", element, longForm);
  if (longForm || element.kind != ElementKind::kBoolean) text += Tagged("Encode", kEncodeKeywords[keyword]);
  for (const ZKS_FrameFeature& feature : element.features) text += FeatureText(feature, longForm);
  text += "</Element>";
  return true;
}

// What the short form omits must equal the values ParseHoloindex sets before it reads the
// attributes: ENTIRE without level, and sensitive.
std::string BlockOpening(const ZKS_IndexFrame& frame, bool longForm) {
  std::string text = "<Holoindex";
  if (frame.structure == FrameStructure::kBits) {
    text += " Structure=BITS";
  } else if (frame.structure == FrameStructure::kBrief) {
    text += " Structure=BRIEF";
  } else if (frame.level || longForm) {
    text += frame.level ? " Structure=ENTIRE/LEVEL" : " Structure=ENTIRE";
  }
  if (!frame.sensitive || longForm) text += frame.sensitive ? " Sensitive=TRUE" : " Sensitive=FALSE";
  return text + ">";
}

}  // namespace

[[nodiscard]] bool ParseIndexFrame(const char* text, bool keepRanks, bool defaultUnits, ZKS_IndexFrame& frame) {
  frame = {};
  const uint32_t charset = Z_LocaleCharset();
  std::string fileText;
  if (text && *text == '@') {
    if (!ReadFrameFile(text + 1, charset, fileText)) return false;
    // The buffer is declared outside this branch because the items point into it until the parse
    // ends. A '@' at the start of the file's own text is not followed again.
    text = fileText.c_str();
  }

  FrameItems items;
  if (!ScanItems(TextOrEmpty(text), items)) return false;
  ZKS_IndexFrame parsed;
  AddUnits(items, keepRanks, defaultUnits, parsed);
  if (!items.holoindex.empty() && !ParseHoloindex(items.holoindex, charset, parsed)) return false;

  if (!parsed.HasHoloindex()) {
    // Keeps the units and puts the other fields back to their defaults.
    parsed = {.unitCount = parsed.unitCount, .elements = std::move(parsed.elements)};
  } else if (!SettleElements(parsed, keepRanks, charset)) {
    return false;
  }
  frame = std::move(parsed);
  return true;
}

// Relies on the units standing in front: the first other element opens the block, and units alone
// give a text without one. After a failure `text` holds what was written so far.
[[nodiscard]] bool FormatHoloindex(const ZKS_IndexFrame& frame, bool longForm, std::string& text) {
  text.clear();
  auto element = frame.elements.begin();
  for (; element != frame.elements.end() && element->kind == ElementKind::kUnit; ++element) {
    text += (text.empty() ? "" : ";") + element->name;
  }
  if (element == frame.elements.end()) return true;

  text += (text.empty() ? "" : ";") + BlockOpening(frame, longForm);
  for (; element != frame.elements.end(); ++element) {
    if (!AppendElement(*element, longForm, text)) return false;
  }
  text += "</Holoindex>";
  return true;
}

}  // namespace qmv
