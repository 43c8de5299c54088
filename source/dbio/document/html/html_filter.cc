#include "document/html/html_filter.h"

#include "document/html/html_layout.h"
#include "foundation/characters.h"
#include "kit/ascii.h"

namespace qmv {
namespace {

// Whether the document named its encoding only after some of its text had gone out untranslated.
bool IsLeftUntranslated(const ZKS_MarkupScanCtx& scan) {
  TextWriter wanted = {.outputCharset = scan.settings.outputCharset};
  wanted.TranslateFrom(scan.charset, scan.codePage);
  return wanted.Translates() && !scan.text.Translates();
}

bool WriteText(ZKS_MarkupScanCtx& scan, const char* outputPath) {
  const bool isWritten = WriteDocumentFile(outputPath, [&](ZKS_ByteIO& output) {
    scan.text.output = &output;
    return FilterHtmlStream(scan);
  });
  scan.text.output = nullptr;
  return isWritten &&
         (!IsLeftUntranslated(scan) || ZKF_TranslateFile(outputPath, scan.charset, scan.codePage, nullptr,
                                                         scan.settings.outputCharset, kConvertSubstitute) >= 0);
}

// The title is cut between characters, both before and after its conversion.
bool DeliverTitle(const ZKS_MarkupScanCtx& scan, std::span<char> title) {
  const uint32_t outputCharset = scan.settings.outputCharset;
  const uint32_t charset = scan.charset || scan.codePage ? scan.charset : outputCharset;
  std::string text(CutToChars(scan.title, title.size() - 1, charset));
  if (outputCharset) {
    text.resize((text.size() + 1) * kCharBufferSize);
    const int32_t length = scan.codePage ? Z_ChangeCharsub(text.data(), scan.codePage, outputCharset, text.size(), 0)
                                         : Z_ChangeCharset(text.data(), charset, outputCharset, text.size(), 0);
    if (length < 0) return false;
    text.resize(length);
  }
  SetFieldText(title, CutToChars(text, title.size() - 1, outputCharset));
  return true;
}

}  // namespace

bool FilterHtmlFile(DocumentSource source, const char* outputPath, const FilterSettings& settings,
                    std::span<char> title) {
  DocumentInput input;
  ZKS_MarkupScanCtx scan = {input, settings};
  if (!title.empty()) {
    title[0] = '\0';
    scan.titleLimit = title.size() + kCharBufferSize;
  }
  return input.Open(source) && WriteText(scan, outputPath) && (title.empty() || DeliverTitle(scan, title));
}

int32_t HighlightHtmlHits(const char* path, int flags, uint32_t outputCharset, uint16_t lexicalVersion,
                          ZKF_HitLocator locator, void* context) {
  if (!AsksForHits(flags, locator)) return 0;
  const FilterSettings settings = {outputCharset, lexicalVersion};
  DocumentInput firstInput;
  ZKS_MarkupScanCtx first = {firstInput, settings};
  const auto filter = [&](const char* textPath) { return firstInput.Open({path, true}) && WriteText(first, textPath); };
  const auto trace = [&](DocumentInput& input, ZKS_HitMarkList& hits) {
    ZKS_MarkupScanCtx scan = {.input = input, .settings = settings, .hits = &hits};
    // The locator saw a text that was translated as a whole, so it must be counted that way from its start.
    if (IsLeftUntranslated(first)) {
      scan.charset = first.charset;
      scan.codePage = first.codePage;
    }
    return FilterHtmlStream(scan);
  };
  return Guarded(-1, [&] { return HighlightHits(path, flags, locator, context, {filter, trace}); });
}

}  // namespace qmv
