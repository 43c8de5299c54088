// The postings file (.INV, .AINV): a file of chunks that holds an index's frame and its longer lists.
//
//    0  40   version, stamps, flags and space (storage/headed_file.h)
//   40  u32  records in the stored frame, units included
//   44  u32  length of the stored frame (frame/stored_frame.h)
//   48  u64  its position
//   56  31   name of the integer method, where the structure needs one
//   87  u8   position frame code
//   88  u8   BRIEF bit width; this and the rest from format 5.0 on
//   89  u8   frame structure, then two zeros
//   92  u32  features in the stored frame
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/file_names.h"
#include "index/frame/index_frame.h"
#include "index/postings/frame_code.h"
#include "storage/headed_file.h"

namespace qmv {

// Flags of the header.
constexpr uint32_t kPostingsCompact = 0x1;  // The lists were written whole and have not changed since.
constexpr uint32_t kPostingsHoloindex = 0x2;
constexpr uint32_t kPostingsSensitive = 0x4;
constexpr uint32_t kPostingsLevel = 0x8;
constexpr uint32_t kPostingsGrouped = 0x10;
constexpr uint32_t kPostingsWeightScale = 0xF00;
constexpr uint32_t kPostingsWeights = 0x1000;
constexpr uint32_t kPostingsAttributes = 0x2000;
constexpr uint32_t kPostingsSettled = 0x4000;  // A writer has chosen the three before, and the method.

struct BlockCoder;

// Destroying one closes it without writing, and without cutting the file.
struct ZKS_InvertFile {
  ZKS_InvertFile();
  ~ZKS_InvertFile();

  HeadedFile headed;
  bool dirty = false;
  bool failed = false;  // For good: nothing more is written.

  std::string method;
  uint8_t frameCode = kFrameRecordsOnly;
  uint8_t structure = kStructurePlain;  // For the index handle to set, before any list is used.

  ZKS_IndexFrame frame;
  uint64_t framePosition = 0;
  uint32_t frameLength = 0;
  uint8_t briefWidth = 0;  // The bits of a BRIEF attribute that hold the element's rank.
  uint32_t charset = 0;    // Of the frame's names.

  std::unique_ptr<BlockCoder> coder;  // Working memory, made at its first use.

  // The block head read last in each of a few stretches of the file, by which a reader of lists tells a scan
  // (list_walk.cc).
  static constexpr size_t kScanStretches = 64;
  std::array<uint64_t, kScanStretches> lastHeads{};

  HZFILE handle() const { return headed.file.get(); }
  uint32_t& flags() { return headed.header.flags; }
  uint32_t flags() const { return headed.header.flags; }
  uint64_t end() const { return headed.chunks.space.end; }
  uint64_t queuedBytes() const { return headed.chunks.queuedBytes; }
  [[nodiscard]] bool HasFailed() const { return failed || HasChunkFileFailed(headed.chunks); }
  ListFormat format() const {
    return {frameCode, structure, (flags() & kPostingsWeights) != 0, (flags() & kPostingsAttributes) != 0};
  }
  // The largest value that an attribute has room for.
  uint32_t briefMask() const {
    return frame.structure == FrameStructure::kBrief ? UINT32_MAX >> briefWidth : UINT32_MAX;
  }
};

using PostingsFilePtr = std::unique_ptr<ZKS_InvertFile>;

// Creating. A failure leaves no file.

[[nodiscard]] bool CreatePostingsFile(const std::string& path, const ZKS_IndexFrame& frame, bool compact,
                                      float version);
// A null text gives an empty frame. The optimisation's variant keeps the text's ranks and starts out compact.
[[nodiscard]] bool CreateInvFile(uint32_t databaseID, uint32_t columnID, std::string_view directory,
                                 const char* frameText, FileVariant variant, float version);
[[nodiscard]] bool CreateAinvFile(uint32_t databaseID, uint32_t columnID, std::string_view directory,
                                  FileVariant variant, float version);

// Opening. Null on failure; a missing file is kErrNoIndexFile.

[[nodiscard]] PostingsFilePtr OpenInvFile(uint32_t databaseID, uint32_t columnID, std::string_view directory,
                                          bool readOnly, FileVariant variant = FileVariant::kLive);
[[nodiscard]] PostingsFilePtr OpenAinvFile(uint32_t databaseID, uint32_t columnID, std::string_view directory,
                                           bool readOnly, FileVariant variant = FileVariant::kLive);
// The same, of the file that `path` names, whatever its name.
[[nodiscard]] PostingsFilePtr OpenInvFileAt(uint32_t databaseID, const std::string& path, bool readOnly);
[[nodiscard]] PostingsFilePtr OpenAinvFileAt(uint32_t databaseID, const std::string& path, bool readOnly);

inline void MarkListsChanged(ZKS_InvertFile& file) {
  file.flags() &= ~kPostingsCompact;
  file.dirty = true;
}

// Makes `frame`, which has been written at `position`, the file's, with the flags and the code that follow from it.
void AdoptStoredFrame(ZKS_InvertFile& file, ZKS_IndexFrame frame, uint64_t position, size_t length);

// Writes the free chain, the queued chunks and the header of a dirty file. A failure marks it failed.
[[nodiscard]] bool SavePostingsHeader(ZKS_InvertFile& file);
// Saves, cuts off free space at the end, and frees; a failed file is only freed. False when changes were lost. Null is
// harmless.
[[nodiscard]] bool ClosePostingsFile(PostingsFilePtr& file);

}  // namespace qmv
