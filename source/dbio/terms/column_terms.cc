// A value takes four steps: a document is filtered to text while its structure is captured; the text is parsed; the
// terms get their attributes from that structure; and they are posted.
#include "terms/column_terms.h"

#include <algorithm>
#include <optional>

#include "document/dbtextparse.h"
#include "foundation/errors.h"
#include "kit/files.h"
#include "lexparse/column_text.h"
#include "lexparse/parse.h"
#include "terms/feature_map.h"
#include "terms/post_terms.h"

namespace qmv {
namespace {

constexpr uint32_t kMaxShortPosition = UINT16_MAX, kMaxLongPosition = 0x0FFFFFFF;
constexpr uint64_t kMaxTextBytes = INT32_MAX;

uint32_t PositionModeOf(PositionShape shape) {
  if (shape.paragraph) return shape.sentence ? kPositionParagraphSentence : kPositionParagraph;
  return shape.sentence ? kPositionSentence : kPositionWord;
}

void PrepareForFrame(ZKS_LEXENV& lexical, uint8_t frameCode, bool hasCapture) {
  const bool hasLongPositions = frameCode == kFrameWord4 || frameCode == kFrameWord4 + 1;
  lexical.positionLimit = hasLongPositions ? kMaxLongPosition : kMaxShortPosition;
  lexical.positionMode = PositionModeOf(ShapeOfCode(frameCode));
  lexical.phraseMode = kParseIndex;
  lexical.wantOffsets = hasCapture && ShapeOfCode(frameCode).attribute;
}

[[nodiscard]] bool ExtractTerms(ZKS_LEXENV& lexical, const ZKS_TermSource& source, TermChain& terms) {
  if (ParseTerms(lexical, terms)) return true;
  if (Z_GetSystemError() != 0) Z_CaptureError(kErrTermParse, std::string(source.text, 0, kMaxErrorPrompt).c_str());
  return false;
}

// What lies beyond the environment's limit is not indexed.
[[nodiscard]] bool ReadTextFile(const ZKS_LEXENV& lexical, const char* path, std::string& text) {
  uint64_t size = 0;
  if (!Z_GetFileSize(path, &size)) return false;
  text.resize(std::min({size, uint64_t{lexical.maxTextBytes}, kMaxTextBytes}));
  return text.empty() || Z_UploadFromFile(path, text.data(), text.size());
}

// A value is bytes, and a NUL inside it parts words as a blank does: the parse would end at the first one, and leave
// the terms behind it unindexed without a word. A blank of the same width keeps every offset where it was. `owned`
// holds the text in its place, when it is the text itself. Many values come with their terminator: NULs at the end
// alone end the text, as they always have, and cost no copy.
std::string_view WithNulsBlanked(std::string_view text, std::string& owned) {
  text = text.substr(0, kMaxTextBytes);
  const size_t last = text.find_last_not_of('\0');
  if (last == std::string_view::npos || text.substr(0, last).find('\0') == std::string_view::npos) return text;
  if (text.data() != owned.data()) owned.assign(text);
  std::ranges::replace(owned, '\0', ' ');
  return owned;
}

[[nodiscard]] bool ParseText(ZKS_LEXENV& lexical, const ZKS_TermSource& source, const ZKS_ColumnDict* column,
                             const ZKS_FeatureCapture* capture) {
  if (!source.post) return true;
  std::string owned;
  if (source.isFile && !ReadTextFile(lexical, source.text.data(), owned)) return false;
  const std::string_view text = WithNulsBlanked(source.isFile ? owned : source.text, owned);
  if (text.empty()) return true;

  const uint8_t frameCode = source.index->postings->format().frameCode;
  const ColumnText aimed(lexical, text, column);
  PrepareForFrame(lexical, frameCode, capture != nullptr);
  TermChain terms;
  // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker): offsets are wanted only with a capture, set above.
  return ExtractTerms(lexical, source, terms) && (!lexical.wantOffsets || MapTermFeatures(source, *capture, terms)) &&
         PostTerms(source, terms, ShapeOfCode(frameCode), lexical.ngramMode);
}

using DocumentFilter = bool (*)(DocumentSource document, const char* outputPath, const FilterSettings& settings);

[[nodiscard]] bool ParseDocument(ZKS_LEXENV& lexical, const ZKS_TermSource& source, const ZKS_ColumnDict* column,
                                 DocumentFilter filter) {
  std::optional<ZKS_FeatureCapture> capture;
  MarkupListener listener;
  if (source.index->postings->frame.HasHoloindex()) {
    listener = ListenForFeatures(capture.emplace(*source.index, lexical.charset));
  }
  const FilterSettings settings = {lexical.charset, lexical.sign, capture ? &listener : nullptr};
  TempFile textFile;
  if (!textFile.Name() || !filter({source.text.data(), source.isFile}, textFile.path(), settings)) return false;

  ZKS_TermSource filtered = source;
  filtered.text = textFile.path();
  filtered.isFile = true;
  return ParseText(lexical, filtered, column, capture ? &*capture : nullptr);
}

[[nodiscard]] bool FilterHtmlText(DocumentSource document, const char* outputPath, const FilterSettings& settings) {
  return FilterHtmlFile(document, outputPath, settings);
}

}  // namespace

[[nodiscard]] bool ParseColumnTerms(ZKS_LEXENV& lexical, const ZKS_TermSource& source, const ZKS_ColumnDict* column) {
  return ParseText(lexical, source, column, nullptr);
}

[[nodiscard]] bool ParseHtmlColumnTerms(ZKS_LEXENV& lexical, const ZKS_TermSource& source,
                                        const ZKS_ColumnDict* column) {
  return ParseDocument(lexical, source, column, FilterHtmlText);
}

[[nodiscard]] bool ParseXMLColumnTerms(ZKS_LEXENV& lexical, const ZKS_TermSource& source,
                                       const ZKS_ColumnDict* column) {
  return ParseDocument(lexical, source, column, FilterXMLFile);
}

}  // namespace qmv
