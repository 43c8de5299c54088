/*
 * Looks up names in a postings file's frame and swaps that frame for another. ReplaceIndexFrame
 * parses the new text, opens the file and compares the two frames; only a compatible difference
 * reaches RewriteFrameText, which stores the new frame elsewhere in the file. The header that
 * leads to it is written by the close that follows.
 */
#include "index/postings/postings_frame.h"

#include "foundation/errors.h"
#include "index/frame/frame_text.h"
#include "index/frame/stored_frame.h"
#include "kit/ascii.h"
#include "kit/files.h"

namespace qmv {
namespace {

constexpr std::string_view kRecordUnitName = "REC";

}  // namespace

[[nodiscard]] bool FrameToText(const ZKS_InvertFile& file, std::string& text) {
  return FormatHoloindex(file.frame, true, text);
}

// "REC" is tested first, so it needs no file and wins over an element of that name. `kind` is left
// untouched when the name is unknown.
[[nodiscard]] int32_t LookupLimitUnit(const ZKS_InvertFile* file, const char* name, ElementKind* kind) {
  const ZKS_FrameElement record{.rank = 0, .kind = ElementKind::kUnit};
  const ZKS_FrameElement* element = EqualsNoCase(TextOrEmpty(name), kRecordUnitName) ? &record
                                    : file && name ? FindFrameElement(file->frame, name, file->charset)
                                                   : nullptr;
  if (!element) return -1;
  if (kind) *kind = element->kind;
  return element->rank;
}

[[nodiscard]] const ZKS_FrameFeature* LookupLimitFeature(const ZKS_InvertFile* file, const char* elementName,
                                                         const char* featureName) {
  if (!file || !elementName || !featureName) return nullptr;
  const ZKS_FrameElement* element = FindFrameElement(file->frame, elementName, file->charset);
  return element ? FindElementFeature(file->frame, *element, featureName, file->charset) : nullptr;
}

[[nodiscard]] bool RewriteFrameText(ZKS_InvertFile& file, ZKS_IndexFrame frame) {
  if (file.HasFailed()) return false;
  ZKS_SpaceManager& space = file.headed.chunks.space;
  ByteVector bytes = PackFrame(frame);
  const size_t length = bytes.size();
  // Pads the extent to the smallest size allowed, while `length` keeps the frame's own size for
  // the header.
  bytes.resize(std::max<size_t>(length, kMinExtentSize));

  // Stays set if any step below fails, so that a half-finished change is never saved.
  file.failed = true;
  const uint64_t position = AllocExactExtent(space, static_cast<uint32_t>(bytes.size()));
  if (position == 0 || !WriteAllAt(file.handle(), position, bytes)) return false;
  // Needs the old position and length, which AdoptStoredFrame overwrites.
  if (!FreeExtent(space, file.framePosition, file.frameLength)) return false;
  AdoptStoredFrame(file, std::move(frame), position, length);
  file.failed = false;
  return true;
}

[[nodiscard]] bool ReplaceIndexFrame(uint32_t databaseID, uint32_t columnID, std::string_view directory,
                                     const char* frameText) {
  if (!frameText || !*frameText) return Fail(kErrFrameDiffers);
  ZKS_IndexFrame frame;
  // Parsed before the file is opened, so a bad text leaves it untouched.
  if (!ParseIndexFrame(frameText, false, true, frame)) return false;
  PostingsFilePtr file = OpenInvFile(databaseID, columnID, directory, false);
  if (!file) return false;
  // Readers of other processes may meet the frame half rewritten: until the close, its writes tell them so.
  Z_MarkFileChanges(file->handle());

  // Lets the test below tell a mere difference between the frames from an error raised while
  // comparing them.
  Z_ClearError();
  FrameChange change{.briefWidth = file->briefWidth};
  // Equal frames need no write, and the file is just released.
  if (CompareIndexFrames(frame, file->frame, false, &change)) return true;
  // An error already set is kept; otherwise kErrFrameDiffers is reported with the text.
  if (change.kind == FrameChange::kIncompatible) return Z_GetLastError() == 0 && Fail(kErrFrameDiffers, frameText);
  return RewriteFrameText(*file, std::move(frame)) && ClosePostingsFile(file);
}

}  // namespace qmv
