/*
 * Reads a Holoindex block by recursive descent and appends its elements to a frame. One Parser is
 * handed down by reference, and each step cuts what it has read off the front of `rest`, so `rest`
 * is both the position and the place an error quotes. Block attributes come first, because
 * structure and case sensitivity decide how the elements are read. ParseRecord holds the loop that
 * elements and features share, and calls back for what differs between them. Elements are left in
 * written order with their ranks as given; sorting and checks across elements are up to the
 * caller.
 */
#include "index/frame/holoindex.h"

#include <zunkit/char_class.h>

#include <bitset>
#include <unordered_set>

#include "foundation/errors.h"
#include "kit/digits.h"
#include "kit/failure.h"

namespace qmv {
namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";
constexpr std::string_view kWordEnds = " \t\n\v\f\r>";

// Children of an element or a feature, in the order in which a shortened tag is tried.
enum Child : size_t { kName, kAlias, kKind, kFeature };
// The positions must agree with Child, here and in the feature table: kKind is Encode for an
// element and Value for a feature.
constexpr std::array<std::string_view, 4> kElementChildren = {"Name", "Alias", "Encode", "Feature"};
constexpr std::array<std::string_view, 3> kFeatureChildren = {"Name", "Alias", "Value"};

enum BlockAttribute : size_t { kStructure, kSensitive };
// Both names begin with S, so "S" means Structure and Sensitive needs at least "Se".
constexpr std::array<std::string_view, 2> kBlockAttributes = {"Structure", "Sensitive"};
constexpr std::array<std::string_view, 1> kRankAttribute = {"Rank"};

using SeenSet = std::bitset<kElementChildren.size()>;

// A copy is a cheap bookmark for error messages: it keeps the position but refers to the same
// frame.
struct Parser {
  std::string_view rest;
  uint32_t charset;
  ZKS_IndexFrame& frame;
};

// Syntax

bool FailHere(const Parser& parser, int32_t code = kErrBadFrameText) { return Fail(code, parser.rest.data()); }

void SkipBlanks(Parser& parser) {
  parser.rest.remove_prefix(std::min(parser.rest.find_first_not_of(kBlanks), parser.rest.size()));
}

// Blanks are skipped even when the symbol does not follow, so a failed try can move `rest`, though
// never past anything but blanks.
[[nodiscard]] bool Accept(Parser& parser, std::string_view symbol) {
  SkipBlanks(parser);
  if (!parser.rest.starts_with(symbol)) return false;
  parser.rest.remove_prefix(symbol.size());
  return true;
}

[[nodiscard]] bool Expect(Parser& parser, std::string_view symbol) {
  return Accept(parser, symbol) || FailHere(parser);
}

// Leaves the end character in place for the caller to check. If none is found, the whole rest is
// taken.
std::string_view TakeUntil(Parser& parser, std::string_view ends) {
  const std::string_view taken = parser.rest.substr(0, parser.rest.find_first_of(ends));
  parser.rest.remove_prefix(taken.size());
  return TrimAscii(taken);
}

// One of the keywords that is not among those seen.
[[nodiscard]] std::optional<size_t> TakeKeyword(Parser& parser, std::string_view ends,
                                                std::span<const std::string_view> keywords, SeenSet& seen) {
  const Parser start = parser;
  const auto index = MatchFrameKeyword(TakeUntil(parser, ends), keywords);
  // A seen keyword is an error rather than a reason to try the next one: after Structure, a second
  // "S" does not turn into Sensitive.
  if (!index || seen[*index]) {
    FailHere(start);
    return std::nullopt;
  }
  seen.set(*index);
  return index;
}

// Blanks may stand before the opening but not between it and the name: "< Element" yields an empty
// word, which matches nothing.
[[nodiscard]] bool ExpectTag(Parser& parser, std::string_view opening, std::string_view name) {
  SeenSet none;
  return Expect(parser, opening) && TakeKeyword(parser, kWordEnds, {&name, 1}, none);
}

[[nodiscard]] bool AtClosingTag(Parser& parser) {
  SkipBlanks(parser);
  return parser.rest.starts_with("</");
}

[[nodiscard]] bool ExpectClosingTag(Parser& parser, std::string_view name) {
  return ExpectTag(parser, "</", name) && Expect(parser, ">");
}

// Reads to the end of the tag. `take(index, value)` tells whether a value is good.
template <typename Take>
[[nodiscard]] bool ParseAttributes(Parser& parser, std::span<const std::string_view> names, Take take) {
  // Text that ends inside the tag cannot loop forever, since an empty word matches no attribute.
  for (SeenSet seen; !Accept(parser, ">");) {
    const auto index = TakeKeyword(parser, "=", names, seen);
    if (!index || !Expect(parser, "=")) return false;
    SkipBlanks(parser);
    const Parser start = parser;
    // A value ends at the first blank or '>', even within quotes. The error quotes from the start
    // of the value, not from behind it.
    if (!take(*index, TakeUntil(parser, kWordEnds))) return FailHere(start);
  }
  return true;
}

std::string_view Unquoted(std::string_view value) {
  if (value.starts_with('"') || value.starts_with('\'')) value.remove_prefix(1);
  if (value.ends_with('"') || value.ends_with('\'')) value.remove_suffix(1);
  return value;
}

// Also reads the '>' of the opening tag. Without a Rank attribute `rank` stays untouched; a
// written 0 is refused, as 0 stands for a missing rank in AssignFreeRanks.
[[nodiscard]] bool ParseRank(Parser& parser, uint16_t& rank) {
  return ParseAttributes(parser, kRankAttribute, [&](size_t, std::string_view quoted) {
    const std::string_view text = Unquoted(quoted);
    int64_t value = 0;
    if (!IsWholeNumber(text, 1, kMaxFrameRank, value)) return false;
    rank = static_cast<uint16_t>(value);
    return true;
  });
}

// What elements and features share

[[nodiscard]] bool TakeName(const Parser& parser, std::string_view value, int32_t tooLong, std::string& name) {
  name = value;
  if (name.size() > kMaxFrameNameLength) return Fail(tooLong, name);
  if (!parser.frame.sensitive) name.resize(Z_ToUpperStr(name.data(), -1, parser.charset));
  return true;
}

struct RecordSyntax {
  std::span<const std::string_view> children;
  int32_t nameTooLong;
  int32_t badKey;
};

constexpr RecordSyntax kElementSyntax = {kElementChildren, kErrElementNameTooLong, kErrBadElementName};
constexpr RecordSyntax kFeatureSyntax = {kFeatureChildren, kErrFeatureNameTooLong, kErrBadFeatureName};

// A child that holds a value, from behind its name through its closing tag: the kind, the name or the alias.
template <typename Record, typename TakeKind>
[[nodiscard]] bool ParseValueChild(Parser& parser, const RecordSyntax& syntax, size_t child, Record& record,
                                   TakeKind& takeKind) {
  if (!Expect(parser, ">")) return false;
  const std::string_view value = TakeUntil(parser, "<");
  if (!ExpectClosingTag(parser, syntax.children[child])) return false;
  if (child == kKind) return takeKind(value);
  return TakeName(parser, value, syntax.nameTooLong, child == kName ? record.name : record.alias);
}

// Reads from behind the tag's name up to the closing tag. `takeKind(value)` and `parseFeature()` do the rest.
template <typename Record, typename TakeKind, typename ParseFeature>
[[nodiscard]] bool ParseRecord(Parser& parser, const RecordSyntax& syntax, Record& record, TakeKind takeKind,
                               ParseFeature parseFeature) {
  if (!ParseRank(parser, record.rank)) return false;
  // Clearing kFeature after each round lets Feature repeat, while Name, Alias and the kind may
  // occur once. At the end of the text there is no closing tag, and the Expect for "<" ends the
  // loop with an error.
  for (SeenSet seen; !AtClosingTag(parser); seen.reset(kFeature)) {
    const auto child = Expect(parser, "<") ? TakeKeyword(parser, kWordEnds, syntax.children, seen) : std::nullopt;
    if (!child) return false;
    if (!(*child == kFeature ? parseFeature() : ParseValueChild(parser, syntax, *child, record, takeKind)))
      return false;
  }
  // Tested after the loop because the children may come in any order. An empty Name tag ends up
  // here too.
  if (record.name.empty()) return FailHere(parser, kErrMissingFrameName);
  return Z_IsNormalStr(record.key().c_str(), -1, parser.charset) || Fail(syntax.badKey, record.key());
}

// Features

// Of one element's features so far.
struct FeatureNames {
  std::unordered_set<std::string> namesAndAliases;
  std::unordered_set<std::string> keys;
};

// The name is tested against earlier names and keys, the key against earlier keys. The key joins
// the first set last and unchecked, so a key equal to the feature's own name is no clash.
[[nodiscard]] bool EnterFeatureNames(FeatureNames& names, const ZKS_FrameFeature& feature) {
  if (!names.namesAndAliases.insert(feature.name).second) return Fail(kErrDuplicateFeature, feature.name);
  if (!names.keys.insert(feature.key()).second) return Fail(kErrDuplicateFeature, feature.key());
  names.namesAndAliases.insert(feature.key());
  return true;
}

[[nodiscard]] bool ParseFeature(Parser& parser, ZKS_FrameElement& element, FeatureNames& names) {
  const FrameStructure structure = parser.frame.structure;
  // BITS allows no features and BRIEF one for each element.
  if (structure == FrameStructure::kBits || (structure == FrameStructure::kBrief && !element.features.empty())) {
    return FailHere(parser);
  }
  if (element.features.size() > kMaxFrameRank) return Fail(kErrTooManyElements);

  // The reference holds because features do not nest: nothing else is added to the vector until
  // this one has been read. Without a Value tag the feature stays SENSITIVE.
  ZKS_FrameFeature& feature = element.features.emplace_back(ZKS_FrameFeature{.sensitive = true});
  const auto takeValue = [&](std::string_view value) {
    const auto keyword = MatchFrameKeyword(value, kValueKeywords);
    feature.sensitive = keyword == kValueSensitive;
    feature.digital = keyword == kValueDigital;
    return keyword || Fail(kErrBadFeatureValue, std::string(value));
  };
  // The feature table has no entry at kFeature, so the callback for nested features is not
  // reached.
  return ParseRecord(parser, kFeatureSyntax, feature, takeValue, [] { return false; }) &&
         EnterFeatureNames(names, feature) && ExpectClosingTag(parser, "Feature");
}

// Elements

[[nodiscard]] bool ParseElement(Parser& parser) {
  const bool isBits = parser.frame.structure == FrameStructure::kBits;
  ZKS_FrameElement element{.kind = ElementKind::kBoolean};
  FeatureNames names;
  const auto takeEncode = [&](std::string_view value) {
    const auto keyword =
        MatchFrameKeyword(value, std::span(kEncodeKeywords).first(isBits ? 1 : kEncodeKeywords.size()));
    if (!keyword) return Fail(kErrBadElementEncode, std::string(value));
    element.kind = static_cast<ElementKind>(static_cast<size_t>(ElementKind::kBoolean) + *keyword);
    return true;
  };
  if (!ParseRecord(parser, kElementSyntax, element, takeEncode, [&] { return ParseFeature(parser, element, names); })) {
    return false;
  }

  // This can be decided only now, since Encode may follow the features. Features of another kind
  // of element are read and checked, then dropped; that includes an element without Encode, which
  // is BOOLEAN.
  if (element.kind != ElementKind::kFeature) {
    element.features.clear();
  } else if (element.features.empty()) {
    return FailHere(parser, kErrElementWithoutFeatures);
  }
  if (!ExpectClosingTag(parser, "Element")) return false;
  if (parser.frame.elements.size() >= (isBits ? kBitsFrameCapacity : kMaxFrameRank)) return Fail(kErrTooManyElements);
  parser.frame.elements.push_back(std::move(element));
  return true;
}

// "ENTIRE" finds the plain keyword first; "ENTIRE/" is the shortest form that sets `level`. That
// one has no structure of its own and leaves the kEntire set by ParseHoloindex.
[[nodiscard]] bool TakeBlockAttribute(ZKS_IndexFrame& frame, size_t attribute, std::string_view value) {
  if (attribute == kSensitive) {
    frame.sensitive = StandsFor(Unquoted(value), "TRUE");
    return frame.sensitive || StandsFor(Unquoted(value), "FALSE");
  }
  const auto keyword = MatchFrameKeyword(value, kStructureKeywords);
  frame.level = keyword == kLevelKeyword;
  if (keyword && !frame.level) {
    frame.structure = static_cast<FrameStructure>(static_cast<size_t>(FrameStructure::kBits) + *keyword);
  }
  return keyword.has_value();
}

}  // namespace

[[nodiscard]] bool ParseHoloindex(std::string_view item, uint32_t charset, ZKS_IndexFrame& frame) {
  Parser parser{item, charset, frame};
  // Defaults for attributes that the block does not name.
  frame.structure = FrameStructure::kEntire;
  frame.sensitive = true;
  const auto take = [&](size_t attribute, std::string_view value) {
    return TakeBlockAttribute(frame, attribute, value);
  };
  if (!ExpectTag(parser, "<", "Holoindex") || !ParseAttributes(parser, kBlockAttributes, take)) return false;

  while (!AtClosingTag(parser)) {
    if (!ExpectTag(parser, "<", "Element") || !ParseElement(parser)) return false;
  }
  if (!ExpectClosingTag(parser, "Holoindex")) return false;
  // The item runs on to the next separator, so anything but blanks behind the block is an error.
  SkipBlanks(parser);
  return parser.rest.empty() || FailHere(parser);
}

}  // namespace qmv
