/*
 * Turns a CHAR column's pattern lines into compiled expressions and uses them to derive extra keys
 * from its values. CompileColumnFilters settles one charset for matching: UTF-8 as soon as one
 * line is extended, otherwise the database's own. ApplyColumnFilters converts an item to it, runs
 * each pattern, and brings the extracted text back to the database's charset before marking it.
 * CountValidPatterns only tries the lines out, and judges each by itself.
 */
#include "load/context/column_filter.h"

#include <zunkit/text.h>

#include "foundation/characters.h"
#include "foundation/column_type.h"
#include "foundation/errors.h"
#include "raw/raw_value.h"

namespace qmv {
namespace {

constexpr size_t kMaxDerivedKey = 253;  // With its two marks, the longest key.
constexpr char kDerivedKeyMark = '\x01';
// The whole match takes the first place, so at most 255 groups of a pattern contribute to a key.
constexpr size_t kMaxGroups = 256;
constexpr char kLineEnds[] = "\r\n";
// The converter counts a text's bytes in an int. Values and their items are within that, as their rooms are; the
// host's pattern lines need not be.
constexpr size_t kLongestConvertible = INT32_MAX;

// Empty when the text cannot be converted.
std::string InCharset(std::string_view text, uint32_t from, uint32_t to) {
  // Must precede the cast below, which would turn a longer size into a wrong count.
  if (text.size() > kLongestConvertible) return {};
  std::string converted(ConvertedRoom(text.size()) + 1, '\0');
  const int32_t length = Z_ConvertStream(text.data(), static_cast<int32_t>(text.size()), from, converted.data(), to,
                                         converted.size(), kConvertSubstitute);
  converted.resize(std::max(length, 0));
  return converted;
}

// Changes `text` in place: the lines become strings that each end in a NUL. A line of 2 bytes is
// therefore followed by a step of 3 to reach the next.
std::vector<std::string> PatternLines(char* text) {
  std::vector<std::string> lines;
  for (int32_t left = Z_SegmentMultiStr(text, kLineEnds, kCharsetNone); left > 0; --left)
    text += lines.emplace_back(text).size() + 1;
  return lines;
}

[[nodiscard]] bool CompilePattern(ZKS_ColumnFilter& filter, const std::string& line, bool isExtended) {
  std::string pattern = isExtended ? InCharset(line, Z_LocaleCharset(), kCharsetUTF8) : line;
  // An empty pattern would match every value.
  if (pattern.empty() && !line.empty()) return Fail(kErrBadPattern, line);
  if (isExtended) {
    // The rule is applied in place and may lengthen the pattern at each backslash, so the room is
    // added beforehand. Two backslashes add twice kRegexRuleGrowth; what stays unused is NULs, at
    // which c_str() ends.
    pattern.resize(pattern.size() + std::ranges::count(pattern, '\\') * kRegexRuleGrowth);
    ZKF_RegexUTF8Rule(pattern.data());
  }
  const int flags = isExtended || filter.charset == kCharsetUTF8 ? kRegexUTF8 : 0;
  const int code = ZKF_RegexCompile(&filter.patterns.emplace_back(), pattern.c_str(), flags);
  return code == 0 || Fail(code == kRegexOutOfMemory ? int32_t{kErrOutOfMemory} : kErrBadPattern, line);
}

// Joins the groups up to the first that took no part. Empty for no match.
std::string Extract(const ZKS_Regex& pattern, const std::string& text) {
  ZKS_RegexMatch groups[kMaxGroups];
  const size_t count = std::min(pattern.groupCount + 1, kMaxGroups);
  std::string key;
  if (ZKF_RegexExecute(&pattern, text.c_str(), count, groups, 0) != 0) return key;
  // With groups, the whole match is skipped: ([0-9]+)-([0-9]+) on 12-34 gives 1234. Without any,
  // place 0 is the key.
  for (size_t group = count > 1 ? 1 : 0; group < count && groups[group].start >= 0; ++group) {
    key.append(text, groups[group].start, std::max(groups[group].end - groups[group].start, 0));
  }
  return key;
}

}  // namespace

void FreeColumnFilters(ZKS_ColumnFilter* filter) {
  // Destroying the vector would free only the ZKS_Regex structures, so each pattern is deleted
  // first.
  for (ZKS_Regex& pattern : filter->patterns) ZKF_RegexDelete(&pattern);
  delete filter;
}

[[nodiscard]] bool CompileColumnFilters(const ZKS_DatabaseDict& database, const ZKS_ColumnDict& column,
                                        ColumnFilterPtr& filter) {
  // A filter that is already set is taken as complete. After a failure it may hold only some of
  // the patterns, and must be dropped as AddColumnWork does.
  if (filter || !column.valueCheck || !IsKeyType(ColumnTypeOf(column))) return true;
  char* attribute = nullptr;
  if (!ZKF_GetColumnAttrib(database.dbId, column.columnId, &attribute, nullptr)) return false;
  const MemPtr<char> owner(attribute);
  if (!attribute || ColumnTypeOf(column) != ColumnType::kChar) return true;
  const std::vector<std::string> lines = PatternLines(attribute);
  if (lines.empty()) return true;

  // One extended line decides for all, because an item is converted once and then matched against
  // every pattern.
  const bool isExtended = std::ranges::any_of(
      lines, [](const std::string& line) { return ZKF_RegexExtended(line.c_str(), Z_LocaleCharset()); });
  filter.reset(new ZKS_ColumnFilter{database.charset, isExtended && database.charset != kCharsetUTF8});
  return std::ranges::all_of(lines, [&](const std::string& line) { return CompilePattern(*filter, line, isExtended); });
}

[[nodiscard]] int32_t CountValidPatterns(std::string_view text) {
  const ColumnFilterPtr filter(new ZKS_ColumnFilter);
  // Skips runs of line ends, so blank lines are not counted: two patterns with an empty line
  // between them give 2.
  for (size_t start = 0; (start = text.find_first_not_of(kLineEnds)) != text.npos;) {
    text.remove_prefix(start);
    const std::string line(text.substr(0, text.find_first_of(kLineEnds)));
    if (!CompilePattern(*filter, line, ZKF_RegexExtended(line.c_str(), Z_LocaleCharset()))) {
      if (Z_GetLastError() == kErrBadPattern) Fail(kErrBadPattern, std::string(text));
      return -1;
    }
    text.remove_prefix(line.size());
  }
  return static_cast<int32_t>(filter->patterns.size());
}

void ApplyColumnFilters(const ZKS_ColumnFilter& filter, std::string_view item, std::vector<std::string>& keys) {
  const uint32_t matchCharset = filter.matchesInUTF8 ? uint32_t{kCharsetUTF8} : filter.charset;
  const std::string text = InCharset(item, filter.charset, matchCharset);
  keys.clear();
  for (const ZKS_Regex& pattern : filter.patterns) {
    const std::string extracted = Extract(pattern, text);
    // Cut before the conversion and again after it, since the text may grow on the way back. At
    // most 253 bytes remain, which the marks bring to 255.
    const std::string converted =
        InCharset(CutToChars(extracted, kMaxDerivedKey, matchCharset), matchCharset, filter.charset);
    if (converted.empty()) continue;
    std::string key =
        kDerivedKeyMark + std::string(CutToChars(converted, kMaxDerivedKey, filter.charset)) + kDerivedKeyMark;
    // Different patterns may extract the same text. Each adds at most one key, so a plain search
    // is enough.
    if (std::ranges::count(keys, key) == 0) keys.push_back(std::move(key));
  }
}

}  // namespace qmv
