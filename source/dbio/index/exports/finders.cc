// The finders: from the host's texts to keys, and from keys back to texts.
#include <zunkit/text.h>

#include "foundation/key_patterns.h"
#include "index/exports/descriptor.h"
#include "index/search/index_search.h"
#include "kit/ascii.h"

namespace qmv {
namespace {

constexpr char kCurrentUser[] = "$USER";
// Stands in findKind after a listing of all keys, where a search puts its CursorKind.
constexpr uint32_t kFoundFromFirstKey = UINT32_MAX;

// PrintKey gives no length when it writes to the key buffer, so the buffer must hold the longest
// stored key, printed number and printed date. Enlarging one of these past it stops the build
// here.
static_assert(size_t{kIndexKeyBufferSize} >= std::max<size_t>({kMaxStoredKey, kPrintedNumberSize, kDateTextSize}));

// The numbers must match the results of ClassifySearchText, which Classify casts straight to this
// type.
enum class TextClass { kBlank = -1, kOrdinary = 0, kOnlyWildcards = 1 };

TextClass Classify(const char* text) { return static_cast<TextClass>(ClassifySearchText(text, true, kCharsetNone)); }

// A search text as the index compares it.
struct SearchKey {
  // Null means no bound, which is how FindRange leaves an open end. It may point into this very
  // object, so a copy would still refer to the original.
  const void* key = nullptr;  // The text itself, or one of the following.
  ZKU_Number number;
  PackedDate date;
  ZKS_UserDict user;
};

// For a text key `out` may point at `text` itself, so the host's text must stay in place until the
// search is done.
[[nodiscard]] bool ConvertText(const ZKS_INDEXDesc& desc, const ZKS_IndexHandle& index, const char* text,
                               SearchKey& out) {
  const IndexKeyType type = index.header.keyType;
  if (type == IndexKeyType::kDate) {
    ZKS_Date date;
    if (!ZKF_ParseDate(text, 0, index.tree.charset, 0, &date)) return false;
    ZKF_ComposeDate(&date, out.date.data());
    out.key = out.date.data();
  } else if (type == IndexKeyType::kNumber) {
    out.key = &out.number;
    return ZKF_InputNumber(text, &out.number, desc.numberFormat, IndexNumberKind(index.header), index.tree.charset);
  } else {
    // On a kChar index "$user" in any case becomes the name found for the user. If that lookup
    // fails, the text is searched as it was typed.
    const bool isUser = type == IndexKeyType::kChar && *text == '$' && EqualsNoCase(text, kCurrentUser) &&
                        ZKF_GetUserDict(0, kCurrentUser, &out.user);
    out.key = isUser ? out.user.userName : text;
  }
  return true;
}

// Leaves a converted date or number in the descriptor: the only or lower one first, an upper one behind it.
void ShowConverted(ZKS_INDEXDesc& desc, const ZKS_IndexHandle& index, const void* key, size_t place) {
  // An open bound has no key to show, and text keys are not converted.
  if (!key || HasTextKeys(index.header)) return;
  const size_t width = index.tree.funcs.valueSize(key);
  // With a value size of 8, place 0 fills the bytes 0 to 7 and place 1 the bytes 8 to 15. An upper
  // bound without a lower one still goes to place 1.
  std::memcpy(desc.keyBuffer + place * width, key, width);
}

void PrintKey(ZKS_INDEXDesc& desc, const ZKS_IndexHandle& index, const char* key) {
  if (index.header.keyType == IndexKeyType::kDate) {
    ZKS_Date date;
    ZKF_DecomposeDate(reinterpret_cast<const uint8_t*>(key), &date);
    ZKF_PrintDate(desc.keyBuffer, &date, index.tree.charset, 0);
  } else if (index.header.keyType == IndexKeyType::kNumber) {
    // Zeroed first, because only as many bytes as the stored key has are copied over it.
    ZKU_Number number{};
    std::memcpy(&number, key, index.tree.funcs.valueSize(key));
    ZKF_PrintNumber(desc.keyBuffer, &number, desc.numberFormat, IndexNumberKind(index.header), index.tree.charset, 0);
  } else {
    std::strcpy(desc.keyBuffer, key);
  }
}

// Three results are told apart: null for a failure, an empty string for no further key, and
// otherwise the key's text, which lies in the descriptor until the buffer is next written.
[[nodiscard]] const char* ReportKey(ZKS_INDEXDesc& desc, const ZKS_IndexHandle& index, const char* key,
                                    ZKS_INDEXInfo* info) {
  if (!key) return index.tree.failed ? nullptr : "";
  PrintKey(desc, index, key);
  FillKeyInfo(info, index.keyStats);
  return desc.keyBuffer;
}

// Nothing but ASCII white space: a text without a valid character.
[[nodiscard]] bool IsBlank(const char* text) {
  while (IsAsciiSpace(*text)) ++text;
  return *text == '\0';
}

// A blank term would read as the end.
[[nodiscard]] const char* ReportFirstKey(ZKS_INDEXDesc& desc, ZKS_IndexHandle& index, const char* key,
                                         ZKS_INDEXInfo* info) {
  // Only a first key is checked, and one step is taken past it. The exports for the next and the
  // current key go to ReportKey directly.
  if (key && desc.isDocumentIndex && IsBlank(key)) key = NextIndexKey(index);
  return ReportKey(desc, index, key, info);
}

[[nodiscard]] const char* ReportSearch(ZKS_INDEXDesc& desc, ZKS_IndexHandle& index, const char* key,
                                       ZKS_INDEXInfo* info) {
  // The kind is taken before ReportFirstKey, which may move the cursor on. Without a key it is
  // kFinished, whether the search ended or failed.
  desc.findKind = static_cast<uint32_t>(key ? index.cursor.kind : CursorKind::kFinished);
  return ReportFirstKey(desc, index, key, info);
}

[[nodiscard]] const char* ListAllKeys(ZKS_INDEXDesc& desc, ZKS_IndexHandle& index, ZKS_INDEXInfo* info) {
  desc.findKind = kFoundFromFirstKey;
  return ReportFirstKey(desc, index, FindIndexKey(index, nullptr, kFindPattern), info);
}

// The descriptor notes whether the text was blank only when blank texts are to find nothing.
// Otherwise lastTextWasBlank keeps its value and a blank text lists all keys.
[[nodiscard]] bool StopsAtBlank(ZKS_INDEXDesc& desc, bool blank) {
  if (!desc.blankFindsNothing) return false;
  desc.lastTextWasBlank = blank;
  return blank;
}

// A null result counts as a failure of the call, an empty one as a search that found nothing.
[[nodiscard]] const char* ReportBadText(const ZKS_INDEXDesc& desc) { return desc.badTextFindsNothing ? "" : nullptr; }

[[nodiscard]] const char* FindFirst(ZKS_INDEXDesc& desc, ZKS_IndexHandle& index, const char* text, int32_t mode,
                                    ZKS_INDEXInfo* info) {
  const TextClass textClass = Classify(text);
  if (StopsAtBlank(desc, textClass == TextClass::kBlank)) return "";
  // A blank text that was not stopped above and a text of wildcards alone both list every key.
  // Neither has a value to convert.
  if (textClass != TextClass::kOrdinary) return desc.convertOnly ? "" : ListAllKeys(desc, index, info);

  SearchKey wanted;
  if (!ConvertText(desc, index, text, wanted)) return ReportBadText(desc);
  // PrintKey writes to the same buffer, so the host sees the converted value only when no key is
  // printed after it, as with convertOnly.
  ShowConverted(desc, index, wanted.key, 0);
  return desc.convertOnly ? "" : ReportSearch(desc, index, FindIndexKey(index, wanted.key, mode), info);
}

[[nodiscard]] const char* FindRange(ZKS_INDEXDesc& desc, ZKS_IndexHandle& index, const ZKS_INDEXFindEx& request,
                                    ZKS_INDEXInfo* info) {
  // Only a blank bound is open. Unlike in FindFirst, a bound of wildcards alone goes on to
  // ConvertText.
  const bool hasLow = Classify(request.lower) != TextClass::kBlank;
  const bool hasHigh = Classify(request.upper) != TextClass::kBlank;
  if (StopsAtBlank(desc, !hasLow && !hasHigh)) return "";
  if (!hasLow && !hasHigh) return desc.convertOnly ? "" : ListAllKeys(desc, index, info);

  SearchKey low, high;
  if (hasLow && !ConvertText(desc, index, request.lower, low)) return ReportBadText(desc);
  if (hasHigh && !ConvertText(desc, index, request.upper, high)) return ReportBadText(desc);
  // Both bounds are converted before either is shown, so a bad upper one leaves the key buffer as
  // it was.
  ShowConverted(desc, index, low.key, 0);
  ShowConverted(desc, index, high.key, 1);
  if (desc.convertOnly) return "";
  // With the lower text "10" and a blank upper one, the upper key is null and the range is open at
  // that end.
  const IndexRange range{low.key, request.includeLower != 0, high.key, request.includeUpper != 0, request.inside != 0};
  return ReportSearch(desc, index, FindIndexRange(index, range), info);
}

// What every finder does around `find(ZKS_IndexHandle&)`.
template <typename Find>
[[nodiscard]] const char* RunFinder(IndexCall call, ZKS_INDEXDesc* desc, ZKS_INDEXInfo* info, Find find) {
  // Cleared ahead of the checks, so a refused call or a null descriptor leaves zeros and not the
  // figures of an earlier key.
  ClearKeyInfo(info);
  if (!desc) return RefuseCall(call, nullptr);
  if (desc->isNull) return "";
  // A null from `find` may lead CallOnIndex to make the call again after another process's commit.
  // An empty string is a success and is never repeated.
  return Guarded(nullptr, [&] { return CallOnIndex(*desc, find); });
}

}  // namespace
}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD const char* ZKF_FindDBIndexFirst(ZKS_INDEXDesc* desc, const char* text, int32_t mode,
                                               ZKS_INDEXInfo* info) {
  return RunFinder(IndexCall::kFindFirst, desc, info,
                   [&](ZKS_IndexHandle& index) { return FindFirst(*desc, index, text, mode, info); });
}

ZKF_NODISCARD const char* ZKF_FindDBIndexFirstEx(ZKS_INDEXDesc* desc, const ZKS_INDEXFindEx* range,
                                                 ZKS_INDEXInfo* info) {
  // A missing range is refused like a missing descriptor, so the lambda runs only when there is a
  // range to read.
  return RunFinder(IndexCall::kFindFirstEx, range ? desc : nullptr, info,
                   [&](ZKS_IndexHandle& index) { return FindRange(*desc, index, *range, info); });
}

// A step that fails stays on its key, to be taken again.
ZKF_NODISCARD const char* ZKF_FindDBIndexNext(ZKS_INDEXDesc* desc, ZKS_INDEXInfo* info) {
  // Neither this step nor the export for the current key changes findKind, which still tells of
  // the search that began the listing.
  return RunFinder(IndexCall::kFindNext, desc, info,
                   [&](ZKS_IndexHandle& index) { return ReportKey(*desc, index, NextIndexKey(index), info); });
}

ZKF_NODISCARD const char* ZKF_FindDBIndexCurrent(ZKS_INDEXDesc* desc, ZKS_INDEXInfo* info) {
  return RunFinder(IndexCall::kFindCurrent, desc, info,
                   [&](ZKS_IndexHandle& index) { return ReportKey(*desc, index, CurrentIndexKey(index), info); });
}
