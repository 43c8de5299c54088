/*
 * Creates, opens, saves and closes the files that hold an index's frame and lists. Creation packs
 * a header and the stored frame into one buffer and writes it whole; opening reads the fields back
 * in the same order, then the frame that they locate, and fills in what an older header leaves
 * out. Live and auxiliary files share both routes and differ in name, frame text and frame code.
 * Changes to an open file mark it dirty, and SavePostingsHeader writes the header after the chunks
 * it leads to. Destroying a file without ClosePostingsFile drops what was not saved.
 */
#include "index/postings/postings_file.h"

#include <qmvkernel/foundation.h>
#include <zunkit/charset.h>

#include "codec/methods.h"
#include "foundation/errors.h"
#include "foundation/settings.h"
#include "index/frame/frame_text.h"
#include "index/frame/stored_frame.h"
#include "index/postings/block_codec.h"
#include "kit/ascii.h"
#include "kit/files.h"

namespace qmv {
namespace {

constexpr size_t kHeaderSize = 96;
constexpr size_t kShortHeaderSize = 88;
constexpr size_t kMethodFieldSize = 31;
constexpr float kVersionOfLongHeader = 5.0F;
constexpr float kVersionOfMethodName = 6.0F;
constexpr char kAuxFrameText[] = "SEG;POS";

// Four times the highest rank leaves room for elements that are added later.
constexpr uint32_t kBriefHeadroom = 4;
constexpr uint32_t kMinBriefWidth = 6;
constexpr uint32_t kMaxBriefWidth = 16;

// The width is fixed at creation, and RewriteFrameText leaves it alone, hence the headroom. 0
// means that no bits of an attribute are set aside for a rank.
uint8_t BriefWidthOf(const ZKS_IndexFrame& frame) {
  if (frame.structure != FrameStructure::kBrief) return 0;
  const uint32_t highest = std::ranges::max(frame.elements, {}, &ZKS_FrameElement::rank).rank;
  // A highest rank of 20 gives 80, which needs 7 bits; a highest rank of 5 gives 20, whose 5 bits
  // are raised to the minimum of 6.
  return std::clamp<uint32_t>(std::bit_width(kBriefHeadroom * highest), kMinBriefWidth, kMaxBriefWidth);
}

uint8_t ComputeFrameCode(const ZKS_IndexFrame& frame) {
  const auto has = [&](std::string_view unit) {
    return std::ranges::any_of(frame.elements, [&](const ZKS_FrameElement& element) {
      return element.kind == ElementKind::kUnit && EqualsNoCase(element.name, unit);
    });
  };
  if (frame.unitCount == 0) return kFrameRecordsOnly;
  // POS4 decides alone, whatever other units the frame has. Without it, SEG and SEN each add a
  // level above the word.
  const uint8_t code = has("POS4")  ? kFrameWord4
                       : has("SEG") ? (has("SEN") ? kFrameParagraphSentenceWord : kFrameParagraphWord)
                                    : (has("SEN") ? kFrameSentenceWord : kFrameWord);
  // Relies on each Holoindex code being numbered one above its plain counterpart: SEG without SEN
  // gives kFrameParagraphWord, or that plus one.
  return code + frame.HasHoloindex();
}

// Order and widths here are the file format, and OpenPostingsFile and ReadHoloindexFields must
// read them alike. The method name takes bytes 56 to 86, the frame code byte 87, and the last four
// fields the 8 bytes up to kHeaderSize. The chain head and the end are parameters because a file
// being created has no space manager to ask.
ByteVector PackHeader(const ZKS_InvertFile& file, uint64_t chainHead, uint64_t end) {
  ByteVector bytes;
  AppendFileHeader(bytes, file.headed.header);
  AppendLE<uint64_t>(bytes, chainHead);
  AppendLE<uint64_t>(bytes, end);
  AppendLE<uint32_t>(bytes, static_cast<uint32_t>(file.frame.elements.size()));
  AppendLE<uint32_t>(bytes, file.frameLength);
  AppendLE<uint64_t>(bytes, file.framePosition);
  char method[kMethodFieldSize];
  SetFieldText(method, file.method);
  AppendBytes(bytes, AsBytes({method, sizeof method}));
  bytes.push_back(file.frameCode);
  bytes.push_back(file.briefWidth);
  bytes.push_back(static_cast<uint8_t>(file.frame.structure));
  AppendLE<uint16_t>(bytes, 0);
  AppendLE<uint32_t>(bytes, CountFrameFeatures(file.frame));
  return bytes;
}

bool FailFrame(const ZKS_InvertFile& file) { return FailOnFile(kErrColumnTable, file.handle()); }

// The fields that only a frame with Holoindex elements has.
[[nodiscard]] bool ReadHoloindexFields(ZKS_InvertFile& file, uint32_t& featureCount) {
  uint8_t bytes[kHeaderSize - kShortHeaderSize];
  if (!ReadExactAt(file.handle(), kShortHeaderSize, bytes)) return false;
  ByteReader reader(bytes);
  file.briefWidth = reader.Read<uint8_t>();
  file.frame.structure = static_cast<FrameStructure>(reader.Read<uint8_t>());
  // Steps over the two zeros at 90, so that the next read starts at 92.
  reader.Read<uint16_t>();
  featureCount = reader.Read<uint32_t>();
  // These two are kept as header flags, not in the frame's own fields, so they have to be copied
  // over.
  file.frame.sensitive = file.flags() & kPostingsSensitive;
  file.frame.level = file.flags() & kPostingsLevel;
  // The limit also keeps the shift in briefMask() far below 32 bits, where it would be undefined.
  return file.briefWidth <= kMaxBriefWidth || FailFrame(file);
}

[[nodiscard]] bool ReadFrame(ZKS_InvertFile& file, uint32_t elementCount) {
  const bool hasHoloindex = file.flags() & kPostingsHoloindex;
  uint32_t featureCount = 0;
  if (hasHoloindex && !ReadHoloindexFields(file, featureCount)) return false;
  // An empty frame is valid and has nothing stored to unpack.
  if (elementCount == 0) return true;

  uint64_t fileSize = 0;
  if (!Z_GetOpenFileSize(file.handle(), &fileSize)) return false;
  // The position is tested first so that the subtraction cannot wrap. In a file of 1000 bytes, a
  // frame at 900 may be 100 long; a length of 200 fails here, before any buffer of that size is
  // made.
  if (file.framePosition > fileSize || file.frameLength > fileSize - file.framePosition) return FailFrame(file);
  ByteVector bytes(file.frameLength);
  if (!ReadExactAt(file.handle(), file.framePosition, bytes)) return false;
  // Without the Holoindex flag `featureCount` is still 0, so a frame that unpacks with features is
  // refused.
  return (UnpackFrame(bytes, elementCount, hasHoloindex, file.frame) &&
          CountFrameFeatures(file.frame) <= featureCount) ||
         FailFrame(file);
}

// Older files leave the choice to the database's definition.
void TakeMethodFromDatabase(ZKS_InvertFile& file, uint32_t databaseID) {
  ZKS_DatabaseDict database;
  // When the definition cannot be had, the method stays empty and opening goes on.
  if (!ZKF_GetDatabaseDict(databaseID, nullptr, nullptr, &database)) return;
  char name[kIntMethodNameSize];
  GetIntMethodName(name, database.invertMode != 0 ? kMethodNS32 : kMethodLZBC);
  file.method = name;
}

// An empty path gives null without setting an error here, unlike an invalid name. Every early
// return frees the half-opened file through its pointer.
[[nodiscard]] PostingsFilePtr OpenPostingsFile(uint32_t databaseID, const std::string& path, bool readOnly) {
  if (path.empty()) return nullptr;
  if (!Z_IsValidFileName(path.c_str())) {
    FailOnFile(kErrNoIndexFile, path);
    return nullptr;
  }
  auto file = std::make_unique<ZKS_InvertFile>();
  // The 48 bytes between the common header and offset 88, which files of every format have.
  uint8_t tail[kShortHeaderSize - kHeadedFileSize];
  if (!OpenHeadedFile(file->headed, path, readOnly, tail)) return nullptr;
  file->headed.chunks.readsQueue = true;  // A key may be updated more than once between two saves.
  // Searches that walk the keys in order find each list near the last one that the same commit wrote.
  if (readOnly) SpreadReadWindows(file->headed.chunks.windows);
  file->charset = Z_LocaleCharset();

  ByteReader reader(tail);
  const auto elementCount = reader.Read<uint32_t>();
  file->frameLength = reader.Read<uint32_t>();
  file->framePosition = reader.Read<uint64_t>();
  file->method = FieldText(AsText(reader.Take(kMethodFieldSize)));
  file->frameCode = reader.Read<uint8_t>();
  if (!ReadFrame(*file, elementCount)) return nullptr;

  // Has to follow ReadFrame, as the code is derived from the elements. A frame that really has no
  // units just gets the same code again.
  if (file->frameCode == kFrameRecordsOnly) file->frameCode = ComputeFrameCode(file->frame);
  if (file->method.empty() && file->headed.header.version < kVersionOfMethodName) {
    TakeMethodFromDatabase(*file, databaseID);
  }
  return file;
}

// The optimisation's variant sets two things at once: how the text is parsed, and whether the file
// starts out compact.
[[nodiscard]] bool CreateFromText(const std::string& path, const char* frameText, FileVariant variant, float version) {
  const bool isRebuild = variant == FileVariant::kOptimized;
  ZKS_IndexFrame frame;
  return !path.empty() && (!frameText || ParseIndexFrame(frameText, isRebuild, true, frame)) &&
         CreatePostingsFile(path, frame, isRebuild, version);
}

}  // namespace

// Defined here because the header only declares BlockCoder, and the unique_ptr needs the complete
// type to destroy it.
ZKS_InvertFile::ZKS_InvertFile() = default;
ZKS_InvertFile::~ZKS_InvertFile() = default;

// Changes memory only; the header on disk names the old frame until the next save.
void AdoptStoredFrame(ZKS_InvertFile& file, ZKS_IndexFrame frame, uint64_t position, size_t length) {
  file.flags() &= ~(kPostingsHoloindex | kPostingsSensitive | kPostingsLevel);
  file.flags() |= (frame.HasHoloindex() ? kPostingsHoloindex : 0) | (frame.sensitive ? kPostingsSensitive : 0) |
                  (frame.level ? kPostingsLevel : 0);
  // Must come before the move below, which empties `frame`.
  file.frameCode = ComputeFrameCode(frame);
  file.frame = std::move(frame);
  file.framePosition = position;
  file.frameLength = static_cast<uint32_t>(length);
  file.dirty = true;
}

[[nodiscard]] bool CreatePostingsFile(const std::string& path, const ZKS_IndexFrame& frame, bool compact,
                                      float version) {
  const ByteVector storedFrame = PackFrame(frame);
  // Never opened: it only gathers the fields that PackHeader reads.
  ZKS_InvertFile file;
  file.headed.header = NewFileHeader(version);
  file.flags() = compact ? kPostingsCompact : 0;
  file.briefWidth = BriefWidthOf(frame);
  AdoptStoredFrame(file, frame, kHeaderSize, storedFrame.size());

  // The frame follows the header directly and no free chain exists yet. A stored frame of 200
  // bytes puts the end at 296.
  ByteVector bytes = PackHeader(file, 0, kHeaderSize + storedFrame.size());
  AppendBytes(bytes, storedFrame);
  if (CreateFileWith(path, bytes)) return true;
  DeleteFileQuietly(path.c_str());
  return false;
}

[[nodiscard]] bool CreateInvFile(uint32_t databaseID, uint32_t columnID, std::string_view directory,
                                 const char* frameText, FileVariant variant, float version) {
  const std::string path = MakeIndexFileName(directory, databaseID, columnID, IndexFileKind::kPostings, variant);
  return CreateFromText(path, frameText, variant, version);
}

[[nodiscard]] bool CreateAinvFile(uint32_t databaseID, uint32_t columnID, std::string_view directory,
                                  FileVariant variant, float version) {
  const std::string path = MakeIndexFileName(directory, databaseID, columnID, IndexFileKind::kAuxPostings, variant);
  return CreateFromText(path, kAuxFrameText, variant, version);
}

[[nodiscard]] PostingsFilePtr OpenInvFile(uint32_t databaseID, uint32_t columnID, std::string_view directory,
                                          bool readOnly, FileVariant variant) {
  const std::string path = MakeIndexFileName(directory, databaseID, columnID, IndexFileKind::kPostings, variant);
  return OpenInvFileAt(databaseID, path, readOnly);
}

[[nodiscard]] PostingsFilePtr OpenAinvFile(uint32_t databaseID, uint32_t columnID, std::string_view directory,
                                           bool readOnly, FileVariant variant) {
  const std::string path = MakeIndexFileName(directory, databaseID, columnID, IndexFileKind::kAuxPostings, variant);
  return OpenAinvFileAt(databaseID, path, readOnly);
}

[[nodiscard]] PostingsFilePtr OpenInvFileAt(uint32_t databaseID, const std::string& path, bool readOnly) {
  return OpenPostingsFile(databaseID, path, readOnly);
}

[[nodiscard]] PostingsFilePtr OpenAinvFileAt(uint32_t databaseID, const std::string& path, bool readOnly) {
  PostingsFilePtr file = OpenPostingsFile(databaseID, path, readOnly);
  // Overrides whatever code the header holds or the frame would give, so auxiliary files must be
  // opened through here.
  if (file) file->frameCode = kFrameAuxiliary;
  return file;
}

[[nodiscard]] bool SavePostingsHeader(ZKS_InvertFile& file) {
  if (file.HasFailed()) return false;
  if (!file.dirty) return true;
  // Set in advance so that every early return below leaves the file failed. Only a complete save
  // clears it.
  file.failed = true;
  // Blocks rewritten in place may come to lead to new ones past the end that the header names.
  ZKS_ChunkFile& chunks = file.headed.chunks;
  if (HasUnsavedChunks(chunks) && (!FlushFreeExtents(chunks.space) || !AnchorFreeExtents(chunks.space))) return false;
  if (!FlushChunkFile(chunks)) return false;

  AdvanceTimeStamp(file.headed.header.modified);
  // Packed only now, since the flushes above may still change the chain head and the end.
  ByteVector header = PackHeader(file, chunks.space.chainHead, chunks.space.end);
  // Before format 5.0 the header stops at 88, and what lies beyond must not be overwritten.
  if (file.headed.header.version < kVersionOfLongHeader) header.resize(kShortHeaderSize);
  if (!WriteAllAt(file.handle(), 0, header)) return false;
  if (!Z_FlushFile(file.handle(), Settings().flushIndexToDisk ? kFlushToDisk : kFlushToSystem)) return false;
  // Only after the flush has succeeded does the space manager take the new state as the saved one.
  CommitSpace(chunks.space);
  file.dirty = file.failed = false;
  return true;
}

[[nodiscard]] bool ClosePostingsFile(PostingsFilePtr& file) {
  // The caller's pointer is null from here on, whatever the result.
  const PostingsFilePtr closing = std::move(file);
  if (!closing) return true;
  // A file that had failed with nothing pending has lost nothing and counts as closed. A save that
  // fails midway leaves `dirty` set, which gives false.
  if (!SavePostingsHeader(*closing)) return !closing->dirty;
  CloseHeadedFile(closing->headed);
  return true;
}

}  // namespace qmv
