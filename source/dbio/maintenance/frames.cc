// Checking, comparing and converting the frames of document indexes.

#include <zunkit/charset.h>

#include <algorithm>

#include "foundation/errors.h"
#include "index/frame/frame_text.h"
#include "index/handle/index_cache.h"
#include "index/postings/postings_frame.h"
#include "kit/files.h"
#include "load/context/column_filter.h"
#include "maintenance/database.h"

using namespace qmv;

namespace {

// ZKF_DifferDBIndexFrame returns one of these three. ZKF_CheckDBIndexAttrs shares only kRefused,
// and answers 1 for a valid document frame.
constexpr int32_t kFrameFits = 0, kFrameNeedsRebuild = 1, kRefused = -1;
constexpr char kFileReference = '@';
// 262144 bytes; a file of exactly that size is still read.
constexpr uint64_t kMaxPatternFileSize = 256 << 10;

// The index as it is stored decides, not the frame text in the column's dictionary entry. A text
// that does not parse is refused before the index is opened.
[[nodiscard]] int32_t JudgeFrame(uint32_t databaseID, const ZKS_ColumnDict& column, const char* frameText) {
  ZKS_IndexFrame frame;
  // With the default units, as the index would be made.
  if (!ParseIndexFrame(frameText, false, true, frame)) return kRefused;
  const IndexPtr index = OpenIndexForReading(databaseID, column);
  if (!index) return ForgiveMissingIndex() ? kFrameNeedsRebuild : kRefused;
  if (index->header.kind != IndexKind::kDocument) return kFrameFits;

  // Below, a last error of 0 means that the comparison ran and merely found a difference. An older
  // error left standing would pass for a failure of the comparison and keep kErrFrameDiffers from
  // being reported.
  Z_ClearError();
  FrameChange change = {.briefWidth = index->postings->briefWidth};
  // A frame that only adds to the stored one counts as fitting, so the index can stay.
  if (CompareIndexFrames(frame, index->postings->frame, false, &change) || change.kind == FrameChange::kAdditions)
    return kFrameFits;
  // Changed aliases ask for a rebuild even when the index has keys. Any other difference does so
  // only while the tree is empty: with 0 keys the answer is 1, with 5 keys it is -1.
  if (change.kind == FrameChange::kAliases || index->tree.keyCount == 0) return kFrameNeedsRebuild;
  if (Z_GetLastError() == 0) Fail(kErrFrameDiffers, frameText);
  return kRefused;
}

// `given` must not be empty, since its first character is read, and must view null-terminated
// text, since the path after '@' is passed on as a C string. What lands in `out` is never longer
// than `given`, so a buffer of that length plus one suffices.
[[nodiscard]] bool WriteShortForm(const ZKS_IndexFrame& frame, std::string_view given, char* out) {
  std::string shortForm;
  if (!FormatHoloindex(frame, false, shortForm)) return false;
  const bool isReference = given[0] == kFileReference;
  // With a reference, the short form goes into the named file and `out` merely repeats the
  // reference.
  if (isReference && !Z_DownloadToFile(&given[1], shortForm.data(), shortForm.size())) return false;
  // The short form is taken when it is no longer than the text given: for 40 characters given, one
  // of 40 replaces them, while one of 52 is dropped and the 40 are copied back.
  const std::string_view result = isReference || shortForm.size() > given.size() ? given : shortForm;
  out[result.copy(out, result.size())] = '\0';
  return true;
}

// Works in place and stops at the first name that cannot be converted, leaving those before it
// changed. Callers should therefore pass a copy.
[[nodiscard]] bool ConvertFrameNames(ZKS_IndexFrame& frame, uint32_t from, uint32_t to) {
  const auto convert = [&](std::string& name) {
    char converted[kMaxFrameNameLength + 1];
    if (Z_TranslateText(name.c_str(), from, converted, to, sizeof converted, 0) < 0) return false;
    name = converted;
    return true;
  };
  const auto convertBoth = [&](auto& named) { return convert(named.name) && convert(named.alias); };
  return std::ranges::all_of(frame.elements, [&](ZKS_FrameElement& element) {
    return convertBoth(element) && std::ranges::all_of(element.features, convertBoth);
  });
}

[[nodiscard]] bool ConvertStoredFrame(uint32_t databaseID, const ZKS_ColumnDict& column, uint32_t from, uint32_t to) {
  // Dropped before the postings file is opened for the rewrite, so that the cache does not go on
  // serving the old names.
  DropCachedIndex(databaseID, column.columnId);
  PostingsFilePtr file = OpenInvFile(databaseID, column.columnId, column.indexPath, false);
  if (!file) return ForgiveMissingIndex();
  if (!file->frame.HasHoloindex()) return true;
  // A copy, so that a failed conversion leaves the open file's own frame as it was.
  ZKS_IndexFrame frame = file->frame;
  // Nothing is written until every name has been converted, and a failed close fails the
  // conversion too.
  return ConvertFrameNames(frame, from, to) && RewriteFrameText(*file, std::move(frame)) && ClosePostingsFile(file);
}

[[nodiscard]] bool ReadPatternFile(const char* path, std::string& text) {
  uint64_t size = 0;
  if (!Z_GetFileSize(path, &size)) return false;
  return size <= kMaxPatternFileSize ? ReadWholeFile(path, text) : FailOnFile(kErrFileTooLarge, path);
}

// The character sets between which the frames' names are converted: the database's stands in for either that is none.
[[nodiscard]] bool ChooseFrameCharsets(uint32_t databaseID, uint32_t& from, uint32_t& to) {
  // The dictionary is read only if a character set is lacking. Either may still be none
  // afterwards, when the database has none itself; ZKF_AlterDBIndexFrame then converts nothing.
  if (from != kCharsetNone && to != kCharsetNone) return true;
  ZKS_DatabaseDict database = {};
  if (!GetDatabase(databaseID, database)) return false;
  if (from == kCharsetNone) from = database.charset;
  if (to == kCharsetNone) to = database.charset;
  return true;
}

[[nodiscard]] bool ConvertStoredFrames(uint32_t databaseID, uint32_t from, uint32_t to) {
  const ExclusiveHold hold(databaseID);
  return hold && ForEachIndexedColumn(databaseID, [&](const ZKS_ColumnDict& column) {
           // Columns of other types answer true, which lets the walk go on to the next column.
           return ColumnTypeOf(column) != ColumnType::kDocument || ConvertStoredFrame(databaseID, column, from, to);
         });
}

}  // namespace

ZKF_NODISCARD int32_t ZKF_DifferDBIndexFrame(uint32_t databaseID, uint32_t columnID, const char* frameText) {
  return Guarded(kRefused, [&] {
    ZKS_ColumnDict column = {};
    if (!Require(databaseID != 0 && columnID != 0, BadRequest::kDifferFrame) ||
        !GetColumn(databaseID, columnID, column))
      return kRefused;
    // Other columns have no frame to compare, so the text is not even parsed.
    if (ColumnTypeOf(column) != ColumnType::kDocument) return kFrameFits;
    return JudgeFrame(databaseID, column, TextOr(frameText, kDefaultFrameText));
  });
}

ZKF_NODISCARD int ZKF_FormatDBIndexFrame(const char* frameText, char* out) {
  // With one buffer for both, clearing `out` would wipe the text before it is parsed. Such a call
  // only checks the text and leaves it unchanged.
  if (out == frameText) out = nullptr;
  // `out` thus holds an empty string after a failed parse, for empty text and for a frame without
  // elements.
  if (out) *out = '\0';
  // Empty text is valid, and stopping here also keeps it from WriteShortForm, which reads the
  // first character.
  return TextOrEmpty(frameText).empty() || Guarded(false, [&] {
           ZKS_IndexFrame frame;
           if (!ParseIndexFrame(frameText, false, false, frame)) return false;
           return !out || frame.elements.empty() || WriteShortForm(frame, frameText, out);
         });
}

ZKF_NODISCARD int ZKF_AlterDBIndexFrame(uint32_t databaseID, uint32_t charset) {
  return Guarded(false, [&] {
    if (!Require(databaseID != 0, BadRequest::kAlterFrame)) return false;
    // Names are converted from the host's `charset` to that of the locale, not the other way
    // round.
    uint32_t from = charset, to = Z_LocaleCharset();
    if (!ChooseFrameCharsets(databaseID, from, to)) return false;
    return from == kCharsetNone || to == kCharsetNone || from == to || ConvertStoredFrames(databaseID, from, to);
  });
}

ZKF_NODISCARD int32_t ZKF_CheckDBIndexAttrs(const char* typeName, const char* attributes) {
  return Guarded(kRefused, [&]() -> int32_t {
    if (!Require(typeName != nullptr, BadRequest::kCheckAttributes)) return kRefused;
    const ColumnType type = ColumnTypeOf(typeName);
    // Without an output buffer the formatter only parses, and its yes or no becomes 1 or -1.
    if (type == ColumnType::kDocument) return ZKF_FormatDBIndexFrame(attributes, nullptr) ? 1 : kRefused;
    if (type != ColumnType::kChar) {
      Fail(kErrIndexTakesNoFrame, typeName);
      return kRefused;
    }
    // Null attributes read as empty text and end here, so `attributes + 1` below is reached only
    // when there is an '@' to skip.
    if (!TextOrEmpty(attributes).starts_with(kFileReference)) return CountValidPatterns(TextOrEmpty(attributes));
    std::string text;
    return ReadPatternFile(attributes + 1, text) ? CountValidPatterns(text.c_str()) : kRefused;
  });
}
