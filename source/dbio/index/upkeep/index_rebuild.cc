/*
 * Picks the least work that leaves the index compact: none, a copy of the key tree alone, or a
 * rewrite of the lists too. In the full case ReplaceByCopy walks the source and calls
 * RebuildCurrentKey on each key, which sends the key's postings through the converter, block by
 * block if they lie in the postings file, and adds what comes out to the copy. One converter and
 * one cursor serve all keys, so the converter is opened anew for each.
 */
#include "index/upkeep/index_rebuild.h"

#include "foundation/errors.h"
#include "foundation/host.h"
#include "foundation/settings.h"
#include "index/handle/index_keys.h"
#include "index/postings/list_converter.h"
#include "index/postings/postings_cursor.h"
#include "kit/files.h"

namespace qmv {
namespace {

constexpr uint32_t kBlocksPerPoll = 10;

struct Rebuild {
  ZKS_IndexHandle& source;
  ZKS_RecordFilter* filter;
  ZKS_ListConverter converter;
  ZKS_PostingsCursor cursor;
};

// The other keys of an .AIDX hold a symbol's code or a counter, not records.
[[nodiscard]] bool IsFeatureKey(std::string_view key) {
  // "3.A1" passes and "x12" does not; an empty key passes too.
  return key.find_first_not_of("0123456789abcdefABCDEF.") == key.npos;
}

Conversion ConvertStoredList(Rebuild& rebuild, ZKS_InvertFile* target, const ZKS_PostingsLocator& locator) {
  ZKS_InvertFile* file = rebuild.source.postings.get();
  if (!file) {
    FailOnFile(kErrDamagedKeyEntry, rebuild.source.file.get());
    return Conversion::kFailed;
  }
  if (!OpenPostingsCursor(*file, locator, rebuild.cursor, kCursorLists)) return Conversion::kFailed;
  // A step of 0 ends the list and a negative one is an error. Counting from 1 puts the first poll
  // for an interruption at the tenth block.
  for (uint32_t blocks = 1; const int stepped = StepPostingsCursor(*file, rebuild.cursor); ++blocks) {
    if (stepped < 0 || (blocks % kBlocksPerPoll == 0 && Interrupted())) return Conversion::kFailed;
    const Conversion result = ConvertList(target, rebuild.converter, rebuild.cursor.list, rebuild.filter);
    // This may stop in the middle of a list, so a caller that goes on must start the list again.
    if (result != Conversion::kConsumed) return result;
  }
  return Conversion::kConsumed;
}

[[nodiscard]] bool ConvertPostings(Rebuild& rebuild, ZKS_IndexHandle& copy) {
  if (!OpenListConverter(rebuild.converter, GetListFormat(copy))) return false;
  const ZKS_IndexHandle& source = rebuild.source;
  const KeyPostings& postings = source.keyPostings;
  const Conversion result = postings.InFile()
                                ? ConvertStoredList(rebuild, copy.postings.get(), postings.locator)
                                : ConvertList(copy.postings.get(), rebuild.converter, postings.list, rebuild.filter);
  switch (result) {
    // The list is converted again from its beginning, with a reopened converter, once the copy has
    // its postings file.
    case Conversion::kNeedsFile: return EnsurePostingsFile(copy) && ConvertPostings(rebuild, copy);
    case Conversion::kOutOfOrder:
      return FailOnFile(kErrPostingsOrder, postings.InFile() ? source.postings->handle() : source.file.get());
    default: return result == Conversion::kConsumed;
  }
}

[[nodiscard]] bool RebuildCurrentKey(Rebuild& rebuild, ZKS_IndexHandle& copy) {
  const TreeEntry& entry = rebuild.source.cursor.entry;
  const char* key = entry.key.data();
  if (copy.header.kind == IndexKind::kAux && !IsFeatureKey(key)) {
    // Such an entry is copied unchanged and counts as one position.
    ++copy.header.totalPositions;
    return InsertTreeEntry(copy.tree, entry);
  }

  ZKS_PostingsLocator table;
  ZKS_PostingsList list;
  if (!ConvertPostings(rebuild, copy) || !FinishConverter(copy.postings.get(), rebuild.converter, table, list))
    return false;
  // A key may get a table, a list or both. With neither it is not added, which is how a key whose
  // records are all gone drops out.
  if (table.position != 0 && !AddIndexKey(copy, key, table)) return false;
  if (!list.values.empty() && !AddIndexKey(copy, key, list)) return false;
  // Postings queue up over many keys; below the threshold they wait for a later key or for the
  // final save in ReplaceByCopy.
  return !copy.postings || copy.postings->queuedBytes() < FlushThreshold() || SaveIndexHandle(copy);
}

}  // namespace

[[nodiscard]] bool RebuildIndexWithPostings(IndexPtr source, const CopyRequest& request, ZKS_RecordFilter* filter,
                                            const char* label) {
  const bool listsStay = !filter && (!source->postings || (source->postings->flags() & kPostingsCompact));
  if (listsStay && (source->header.flags & kIndexCompact)) {
    // Nothing is written or announced here, but a bad work directory still fails the call.
    return Z_IsValidFilePath(request.workDirectory, kErrNoSuchDirectory);
  }
  AnnounceProgress(request.progress, label);
  if (listsStay) return CopyIndexKeys(std::move(source), request, true);

  // The reference outlives the move below: only ownership passes on, and ReplaceByCopy keeps the
  // handle open throughout the walk.
  Rebuild rebuild{*source, filter};
  return ReplaceByCopy(std::move(source), request, true,
                       [&](ZKS_IndexHandle& copy) { return RebuildCurrentKey(rebuild, copy); });
}

}  // namespace qmv
