#include "foundation/file_names.h"

#include "foundation/errors.h"
#include "kit/files.h"

namespace qmv {
namespace {

// Null for what is unknown.
[[nodiscard]] const char* SuffixOf(DBFileKind kind) {
  switch (kind) {
    case DBFileKind::kAll: return ".*";
    case DBFileKind::kData: return ".data";
    case DBFileKind::kRecordIndex: return ".IDX";
    case DBFileKind::kFilter: return ".IDX.FLT";
    case DBFileKind::kLinks: return ".IDX.link";
    case DBFileKind::kMirror: return ".IDX.MIR";
    case DBFileKind::kText: return ".text";
    case DBFileKind::kBit: return ".bit";
    case DBFileKind::kColumnImages: return ".CEN";
    case DBFileKind::kChangeLog: return ".LOG";
  }
  return nullptr;
}

[[nodiscard]] const char* SuffixOf(IndexFileKind kind) {
  switch (kind) {
    case IndexFileKind::kAll: return ".*";
    case IndexFileKind::kKeys: return ".IDX";
    case IndexFileKind::kPostings: return ".INV";
    case IndexFileKind::kAuxKeys: return ".AIDX";
    case IndexFileKind::kAuxPostings: return ".AINV";
  }
  return nullptr;
}

[[nodiscard]] const char* SuffixOf(FileVariant variant) {
  switch (variant) {
    case FileVariant::kLive: return "";
    case FileVariant::kOptimized: return ".OPT";
    case FileVariant::kTemporary: return ".TMP";
  }
  return nullptr;
}

std::string Stem(std::string_view directory, uint32_t dbId, std::initializer_list<uint32_t> numbers) {
  std::string stem = JoinPath(directory, "ZUN_") + std::to_string(dbId);
  for (const uint32_t number : numbers) stem += '_' + (number ? std::to_string(number) : "*");
  return stem;
}

std::string WithSuffixes(std::string stem, const char* kind, const char* variant) {
  if (kind && variant) return std::move(stem) + kind + variant;
  Fail(kErrUnknownFileKind);
  return "";
}

// A folder that is not there holds nothing to delete.
[[nodiscard]] bool DeleteMatching(std::string_view directory, const std::string& pattern) {
  if (pattern.empty()) return false;
  if (Z_DeleteFiles(std::string(directory).c_str(), pattern.c_str())) return true;
  if (Z_GetLastError() != kErrNoSuchDirectory) return false;
  Z_ClearError();
  return true;
}

// A leftover that cannot be deleted stays for a later run to try again; only a folder that cannot be listed fails.
[[nodiscard]] bool DeleteLeftoversMatching(std::string_view directory, const std::string& pattern,
                                           Leftovers leftovers) {
  if (leftovers == Leftovers::kMustGo) return DeleteMatching(directory, pattern);
  if (pattern.empty()) return false;
  const std::string folder = directory.empty() ? "." : std::string(directory);
  const DirPtr listing(Z_FindDirOpen(folder.c_str(), pattern.c_str()));
  if (!listing) {
    if (Z_GetLastError() != kErrNoSuchDirectory) return false;
    Z_ClearError();
    return true;
  }
  while (const char* name = Z_FindDirNext(listing.get())) DeleteFileQuietly(JoinPath(folder, name).c_str());
  return true;
}

}  // namespace

std::string MakeDBFileName(std::string_view directory, uint32_t dbId, DBFileKind kind, FileVariant variant) {
  const bool hasVariants = kind != DBFileKind::kLinks && kind != DBFileKind::kMirror && kind != DBFileKind::kChangeLog;
  return WithSuffixes(Stem(directory, dbId, {}), SuffixOf(kind), hasVariants ? SuffixOf(variant) : "");
}

std::string MakeIndexFileName(std::string_view directory, uint32_t dbId, uint32_t columnId, IndexFileKind kind,
                              FileVariant variant) {
  return WithSuffixes(Stem(directory, dbId, {columnId}), SuffixOf(kind), SuffixOf(variant));
}

std::string MakeColumnFileName(std::string_view directory, uint32_t dbId, uint32_t columnId, uint32_t recordId,
                               uint32_t number, std::string_view suffix) {
  if (suffix.empty()) suffix = SuffixOf(DBFileKind::kData);
  return Stem(directory, dbId, {columnId, recordId, number}).append(suffix[0] == '.' ? "" : ".").append(suffix);
}

void RemoveDBFiles(uint32_t dbId, std::string_view directory) {
  // The data file goes first: without it the rest is no database any more.
  using enum DBFileKind;
  for (const DBFileKind kind : {kData, kRecordIndex, kText, kBit, kColumnImages}) {
    DeleteFileQuietly(MakeDBFileName(directory, dbId, kind).c_str());
  }
  for (const std::string& pattern :
       {MakeIndexFileName("", dbId, 0, IndexFileKind::kAll), MakeDBFileName("", dbId, kAll)}) {
    ErrorLock lock;
    (void)DeleteMatching(directory, pattern);  // As far as it can.
  }
}

[[nodiscard]] bool DeleteDBLeftovers(std::string_view directory, uint32_t dbId, FileVariant variant,
                                     Leftovers leftovers) {
  return variant == FileVariant::kLive ||
         DeleteLeftoversMatching(directory, MakeDBFileName("", dbId, DBFileKind::kAll, variant), leftovers);
}

[[nodiscard]] bool DeleteIndexLeftovers(std::string_view directory, uint32_t dbId, uint32_t columnId,
                                        FileVariant variant, Leftovers leftovers) {
  // Column 0 would name every column, and then the values in files of their own too.
  return columnId == 0 || variant == FileVariant::kLive ||
         DeleteLeftoversMatching(directory, MakeIndexFileName("", dbId, columnId, IndexFileKind::kAll, variant),
                                 leftovers);
}

void FreePendingFileNames(ZKS_PendingFiles& files, bool deleteFiles) {
  if (deleteFiles) {
    for (const std::string& path : files) DeleteFileQuietly(path.c_str());
  }
  files.clear();
}

}  // namespace qmv
