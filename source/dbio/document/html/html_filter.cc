#include "document/html/html_filter.h"

#include <optional>

#include "document/html/html_layout.h"
#include "foundation/characters.h"
#include "kit/ascii.h"

namespace qmv {
namespace {

struct Encoding {
  uint32_t charset = kCharsetNone;
  uint32_t codePage = 0;
};

// Whether the document named its encoding only after some of its text had gone out untranslated, or after the script
// of a character beside a line end, or the set of the title, had been guessed otherwise.
[[nodiscard]] bool IsReadTooEarly(const ZKS_MarkupScanCtx& scan) {
  TextWriter wanted = {.outputCharset = scan.settings.outputCharset};
  wanted.TranslateFrom(scan.charset, scan.codePage);
  const bool isNamed = scan.charset || scan.codePage;
  const bool namesOutputSet = !scan.codePage && scan.charset == scan.settings.outputCharset;
  const bool guessFailed =
      scan.earlyGuess == ScriptGuess::kLoneByte || (scan.earlyGuess == ScriptGuess::kOutputSet && !namesOutputSet);
  return (wanted.Translates() && !scan.text.Translates()) || (isNamed && guessFailed);
}

void FixEncoding(ZKS_MarkupScanCtx& scan, const Encoding& encoding) {
  scan.charset = encoding.charset;
  scan.codePage = encoding.codePage;
  scan.isEncodingFixed = true;
}

[[nodiscard]] bool WriteText(ZKS_MarkupScanCtx& scan, const char* outputPath) {
  const bool isWritten = WriteDocumentFile(outputPath, [&](ZKS_ByteIO& output) {
    scan.text.output = &output;
    return FilterHtmlStream(scan);
  });
  scan.text.output = nullptr;
  return isWritten;
}

// The title is cut between characters, both before and after its conversion.
[[nodiscard]] bool DeliverTitle(const ZKS_MarkupScanCtx& scan, std::span<char> title) {
  const uint32_t outputCharset = scan.settings.outputCharset;
  const uint32_t charset = scan.TextCharset();
  std::string text(CutToChars(scan.title, title.size() - 1, charset));
  if (outputCharset) {
    text.resize((text.size() + 1) * kCharBufferSize);
    // A character that the output set lacks becomes '?', as it does in the text.
    const int32_t length =
        scan.codePage ? Z_ChangeCharsub(text.data(), scan.codePage, outputCharset, text.size(), kConvertSubstitute)
                      : Z_ChangeCharset(text.data(), charset, outputCharset, text.size(), kConvertSubstitute);
    if (length < 0) return false;
    text.resize(length);
  }
  SetFieldText(title, CutToChars(text, title.size() - 1, outputCharset));
  return true;
}

// A document that names its encoding only after some of its text has gone out untranslated, or after a guess that the
// encoding does not bear out (the script beside a line end, the set of a reference in the title), is filtered once
// more, in that encoding from its start. So its text is that of one translation, and so are the offsets that a listener
// hears and that hits are counted in. `fixed` gets the encoding of such a second run, which names none again: there is
// no third.
[[nodiscard]] bool FilterHtml(DocumentSource source, const char* outputPath, const FilterSettings& settings,
                              std::span<char> title, std::optional<Encoding>& fixed) {
  DocumentInput input;
  ZKS_MarkupScanCtx scan = {input, settings};
  if (fixed) FixEncoding(scan, *fixed);
  if (!title.empty()) {
    title[0] = '\0';
    scan.titleLimit = title.size() + kCharBufferSize;
  }
  if (!input.Open(source) || !WriteText(scan, outputPath)) return false;
  if (!fixed && IsReadTooEarly(scan)) {
    fixed = Encoding{scan.charset, scan.codePage};
    if (settings.listener) settings.listener->onRestart();
    return FilterHtml(source, outputPath, settings, title, fixed);
  }
  return title.empty() || DeliverTitle(scan, title);
}

}  // namespace

[[nodiscard]] bool FilterHtmlFile(DocumentSource source, const char* outputPath, const FilterSettings& settings,
                                  std::span<char> title) {
  std::optional<Encoding> fixed;
  return FilterHtml(source, outputPath, settings, title, fixed);
}

[[nodiscard]] int32_t HighlightHtmlHits(const char* path, int flags, uint32_t outputCharset, uint16_t lexicalVersion,
                                        ZKF_HitLocator locator, void* context) {
  if (!AsksForHits(flags, locator)) return 0;
  const FilterSettings settings = {outputCharset, lexicalVersion};
  std::optional<Encoding> fixed;
  const auto filter = [&](const char* textPath) { return FilterHtml({path, true}, textPath, settings, {}, fixed); };
  const auto trace = [&](DocumentInput& input, ZKS_HitMarkList& hits) {
    ZKS_MarkupScanCtx scan = {.input = input, .settings = settings, .hits = &hits};
    if (fixed) FixEncoding(scan, *fixed);
    return FilterHtmlStream(scan);
  };
  return Guarded(-1, [&] { return HighlightHits(path, flags, locator, context, {filter, trace}); });
}

}  // namespace qmv
