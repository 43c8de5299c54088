// Changing one entry of a record set: loading its content, moving it into a file, putting a text in front of it.

#include <zunkit/provider.h>
#include <zunkit/text.h>

#include <string>

#include "kit/ascii.h"
#include "kit/files.h"
#include "storage/record/record_set.h"

namespace qmv {
namespace {

constexpr size_t kMaxSuffixList = 63;

[[nodiscard]] ZKS_DATAColumn* EntryAt(ZKS_DATARecord* set, int32_t index) {
  return set && index >= 0 && static_cast<uint32_t>(index) < set->columnCount ? &set->columns[index] : nullptr;
}

// The copy of a linked document; deleted with the object unless it has been moved away.
struct FetchedFile {
  char path[kMaxPath] = "";

  [[nodiscard]] bool Fetch(const char* url) {
    if (Z_GetURLFile(url, path, sizeof path)) return true;
    path[0] = '\0';
    return false;
  }
  ~FetchedFile() {
    if (path[0]) DeleteFileQuietly(path);
  }
};

// Gives the entry bytes in memory, which it takes over.
void AdoptBytes(ZKS_DATAColumn& entry, MemPtr<char> bytes, uint32_t length) {
  FreeEntryValue(entry);
  entry.isNull = entry.isLink = entry.isFile = entry.keepFile = 0;
  entry.value = bytes.release();
  entry.length = length;
}

[[nodiscard]] bool UploadEntry(ZKS_DATAColumn& entry) {
  if (entry.isNull || !entry.value || !(entry.isLink || entry.isFile)) return true;
  FetchedFile fetched;
  if (entry.isLink && !fetched.Fetch(entry.value)) return false;
  const char* path = entry.isLink ? fetched.path : entry.value;

  const uint64_t size = Z_GetFileSizeEx(path);
  if (size == 0) return Z_GetLastError() == 0;
  if (size >= UINT32_MAX) return FailOnFile(kErrFileTooLarge, path);
  MemPtr<char> content(static_cast<char*>(Z_MemAlloc(size + 1, 0)));
  if (!content || !Z_UploadFromFile(path, content.get(), size)) return false;
  content.get()[size] = '\0';
  AdoptBytes(entry, std::move(content), static_cast<uint32_t>(size));
  return true;
}

std::string FirstSuffix(const char* suffixes) {
  std::string_view list = TrimAscii(TextOrEmpty(suffixes));
  if (list.size() > kMaxSuffixList) return {};
  list.remove_prefix(std::min(list.find_first_not_of(";,"), list.size()));
  return std::string(list.substr(0, list.find_first_of(";,")));
}

[[nodiscard]] bool WantsSuffix(const char* path, const std::string& suffix) {
  return !suffix.empty() && Z_GetFileNameSuffixOffset(path) < 0;
}

// Makes the entry name `path`, a temporary file that becomes the set's.
[[nodiscard]] bool AdoptFile(ZKS_DATAColumn& entry, const char* path) {
  if (!SetEntryText(entry, path)) return false;
  entry.isLink = entry.keepFile = 0;
  entry.isFile = 1;
  return true;
}

// Names a temporary file with the suffix, has `fill` write the content there, and makes the entry name it.
template <typename Fill>
[[nodiscard]] bool RefileInto(ZKS_DATAColumn& entry, const std::string& suffix, Fill fill) {
  TempFile target;
  if (!target.Name(suffix.c_str())) return false;
  if (!fill(target.path()) || !AdoptFile(entry, target.path())) return false;
  target.Keep();
  return true;
}

// A link's content is fetched into a file, which moves to a name with the suffix when it wants one.
[[nodiscard]] bool RefileLink(ZKS_DATAColumn& entry, const std::string& suffix) {
  FetchedFile fetched;
  if (!fetched.Fetch(entry.value)) return false;
  if (WantsSuffix(fetched.path, suffix)) {
    return RefileInto(entry, suffix, [&](const char* path) { return Z_RenameFile(fetched.path, path); });
  }
  if (!AdoptFile(entry, fetched.path)) return false;
  fetched.path[0] = '\0';
  return true;
}

// The set's own file is renamed, another's copied; a link is fetched, and bytes in memory are written out.
[[nodiscard]] bool RefileContent(ZKS_DATAColumn& entry, const std::string& suffix) {
  if (entry.isFile && !entry.keepFile) {
    if (!WantsSuffix(entry.value, suffix)) return true;
    return RefileInto(entry, suffix, [&](const char* path) { return Z_RenameFile(entry.value, path); });
  }
  if (entry.isFile) return RefileInto(entry, suffix, [&](const char* path) { return Z_CopyFile(entry.value, path); });
  if (entry.isLink) return RefileLink(entry, suffix);
  return RefileInto(entry, suffix,
                    [&](const char* path) { return Z_DownloadToFile(path, entry.value, ValueBytes(entry).size()); });
}

[[nodiscard]] bool TakeOverLink(ZKS_DATAColumn& entry) {
  ZKS_DATAValue* link = entry.further;
  if (!link || !link->isLink) return true;
  if (!SetEntryValue(entry, ValueBytes(*link))) return false;
  entry.formatID = link->formatID;
  entry.storageKind = link->storageKind;
  entry.isLink = link->isLink;
  entry.isFile = link->isFile;
  entry.keepFile = link->keepFile;
  entry.hasSeveral = entry.isNull = 0;
  link->isFile = 0;
  FreeFurtherValues(entry);
  return true;
}

// The length of the well-formed characters with which `text` begins.
size_t WellFormedLength(std::string_view text, uint32_t charset) {
  if (charset < kCharsetGB18030 || charset > kCharsetUTF8) return text.size();
  size_t length = 0;
  while (length < text.size()) {
    const uint32_t step = Z_CharLength(&text[length], text.size() - length, charset);
    if (step == 1 && static_cast<uint8_t>(text[length]) >= 0x80) break;
    length += step;
  }
  return length;
}

[[nodiscard]] bool ReferEntry(ZKS_DATAColumn& entry, uint16_t formatID, MemPtr<char> text, uint32_t length,
                              uint32_t charset) {
  ZKS_DATAValue* displaced = MoveToFurtherValue(entry, 1);
  if (!displaced) return false;
  entry.further = displaced;
  if (text.get()[length - 1] != '\0') {
    const size_t kept = WellFormedLength({text.get(), length - 1}, charset);
    if (kept < length - 1) entry.isWhole = 0;
    text.get()[kept] = '\0';
    length = static_cast<uint32_t>(kept) + 1;
  }
  AdoptBytes(entry, std::move(text), length);
  entry.hasSeveral = 1;
  entry.formatID = formatID;
  return true;
}

}  // namespace

[[nodiscard]] bool RefileDataColumn(ZKS_DATAColumn& entry, const char* suffixes, bool takeLink) {
  if (entry.isNull) return !takeLink || TakeOverLink(entry);
  return RefileContent(entry, FirstSuffix(suffixes));
}

}  // namespace qmv

using namespace qmv;

ZKF_NODISCARD int ZKF_UploadDBDataRecord(ZKS_DATARecord* set, int32_t index) {
  ZKS_DATAColumn* entry = EntryAt(set, index);
  return !entry || UploadEntry(*entry);
}

ZKF_NODISCARD int ZKF_RefileDBDataRecord(ZKS_DATARecord* set, int32_t index, const char* suffixes, int takeLink) {
  ZKS_DATAColumn* entry = EntryAt(set, index);
  return !entry || Guarded(false, [&] { return RefileDataColumn(*entry, suffixes, takeLink != 0); });
}

ZKF_NODISCARD int ZKF_ReferDBDataRecord(ZKS_DATARecord* set, int32_t index, uint16_t formatID, char* text,
                                        int32_t length, uint32_t charset) {
  MemPtr<char> owned(text);
  ZKS_DATAColumn* entry = EntryAt(set, index);
  if (!entry || entry->further || !text || length < 1) return 1;
  return ReferEntry(*entry, formatID, std::move(owned), static_cast<uint32_t>(length), charset);
}
