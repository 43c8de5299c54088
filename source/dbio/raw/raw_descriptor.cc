// The life of a raw descriptor.

#include "raw/raw_descriptor.h"

#include <zunkit/charset.h>

#include "codec/byte_codec.h"
#include "kit/ascii.h"
#include "kit/open_handles.h"
#include "raw/column_controls.h"
#include "raw/control_file.h"
#include "raw/formats/formats.h"
#include "raw/refusals.h"

using namespace qmv;

namespace {

// The list's name lies behind the descriptor, in the same block. It counts as open from here on, so that a close
// after a failed opening frees it.
[[nodiscard]] RawDescPtr AllocDescriptor(std::string_view listName) {
  MemPtr<ZKS_RAWDesc> block(static_cast<ZKS_RAWDesc*>(Z_MemAlloc(sizeof(ZKS_RAWDesc) + listName.size() + 1, 1)));
  if (!block) return nullptr;
  // ZKF_CloseRawDesc ignores a descriptor that is not listed as open, so this must come before any
  // failure that relies on the close.
  OpenHandlesOf<ZKS_RAWDesc>().Add(block.get());
  RawDescPtr raw(block.release());
  if (!listName.empty()) {
    raw->listName = reinterpret_cast<char*>(raw.get() + 1);
    // copy() adds no NUL; the extra byte allocated behind the name is there for it.
    listName.copy(raw->listName, listName.size());
  }
  return raw;
}

// Exchanges all that depends on the database.
void SwapDatabases(ZKS_RAWDesc& one, ZKS_RAWDesc& other) {
  const auto swapFields = [&](auto... fields) { (std::swap(one.*fields, other.*fields), ...); };
  using Desc = ZKS_RAWDesc;
  // The control array, its counts and its index describe one another and must change hands
  // together.
  swapFields(&Desc::dbId, &Desc::dbCharset, &Desc::htmlBase, &Desc::builtValues, &Desc::noSequence, &Desc::filledCount,
             &Desc::listedCount, &Desc::controlCapacity, &Desc::controlCount, &Desc::controls, &Desc::controlIndex);
}

}  // namespace

ZKF_NODISCARD ZKS_RAWDesc* ZKF_OpenRawDesc(uint32_t dbId, const char* dataFile, const char* controlFile, int isList,
                                           uint32_t dbCharset, uint32_t inputCharset, const char* kindName) {
  return Guarded(nullptr, [&]() -> ZKS_RAWDesc* {
    RawDescPtr raw = AllocDescriptor(isList ? TextOrEmpty(dataFile) : "");
    if (!raw) return nullptr;
    raw->dbId = dbId;
    raw->dbCharset = dbCharset;
    // An input charset of 0 means that of the database.
    raw->inputCharset = inputCharset ? inputCharset : dbCharset;
    raw->localeCharset = Z_LocaleCharset();
    // Returning early closes the descriptor through its RawDescPtr.
    if (!ParseRawControlFile(*raw, controlFile, kindName)) return nullptr;
    raw->pathFromFile = raw->dataPath[0] == '\0';
    // A list is not opened here, only its name is kept. An empty list name leaves `listName` null,
    // so the data file is opened after all.
    return raw->listName || OpenRawDataFile(*raw, dataFile) ? raw.release() : nullptr;
  });
}

// A refused reopen, like a failed one, leaves no descriptor.
ZKF_NODISCARD ZKS_RAWDesc* ZKF_ReopenRawDesc(ZKS_RAWDesc* raw, const char* controlFile,
                                             const ZKS_DatabaseDict* database) {
  if (!raw || !database) {
    ZKF_CloseRawDesc(raw);
    return RefuseCall(RawCall::kReopen, nullptr);
  }
  // Nothing depends on the control file in this case, and it is not read.
  if (database->dbId == raw->dbId) return raw;
  // From here on each return without a release closes the caller's descriptor.
  RawDescPtr old(raw);
  const RawDescPtr fresh(ZKF_OpenRawDesc(database->dbId, raw->dataFileName, controlFile, 0, database->charset,
                                         raw->inputCharset, InputKindName(raw->inputKind)));
  if (!fresh) return nullptr;
  // The caller's pointer stays valid and keeps its data file, while `fresh` takes the old
  // database's fields and frees them as it closes.
  SwapDatabases(*old, *fresh);
  return old.release();
}

void ZKF_CloseRawDesc(ZKS_RAWDesc* raw) {
  // Removal from the open handles comes first, so a second close of the same pointer returns
  // before it touches freed memory.
  if (!raw || !OpenHandlesOf<ZKS_RAWDesc>().Remove(raw)) return;
  CloseFileQuietly(raw->dataFile);
  // Has to run while the control array still exists; the array is freed below.
  DropControlValues(*raw);
  ZKF_FreeRawColumnData(raw->builtValues);
  CloseByteDecoder(raw->decoder);
  EndXMLFile(*raw);
  Z_MemFree(raw->controls);
  Z_MemFree(raw->htmlBase);
  // Frees the list's name too, which lies in the same block.
  Z_MemFree(raw);
}
