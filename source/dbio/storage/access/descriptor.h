// The whole of a data descriptor, of which the host sees the beginning.
#pragma once

#include <qmvkernel/storage.h>
#include <zunkit/file.h>

#include <string>
#include <vector>

#include "storage/access/value_filter.h"
#include "storage/ids/link_map.h"
#include "storage/ids/record_filter.h"
#include "storage/record/record_reader.h"

namespace qmv {

// Where ZKF_GetDBDataRecord finds the selected columns.
enum class RecordSource {
  kRecordImage,
  kColumnImageValues,    // Without weights.
  kColumnImageSelected,  // With them.
  kColumnImageAll,       // With them, and every image column, selected or not.
};

struct DataDescriptor : ZKS_DATADesc {
  DBStorePtr store;
  RecordFilterPtr goneFilter;  // Opened at its first use,
  IDLinkMapPtr links;          // and so are these.

  ZKS_DATACtrl control{};
  bool raw = false;
  int mode = kDataPrinted;  // As ZKF_SetDBDataParams last chose the columns.
  RecordSource source = RecordSource::kRecordImage;
  size_t columnCapacity = 0;
  std::vector<uint32_t> selected;  // Ascending; empty for all.
  std::vector<ColumnPrintFormat> printFormats;

  ValueFilter filter;
  std::vector<ZKS_DATAWeight> weights;  // The last answer of ZKF_GetDBDataWeight.
  uint64_t outsideChangesSeen = 0;      // Z_CountOutsideChanges when the store was opened.

  ValueStyle Style() const { return {raw, formats.text.formatId, FieldText(control.separator), printFormats}; }
};

inline DataDescriptor& Inside(ZKS_DATADesc* desc) { return *static_cast<DataDescriptor*>(desc); }

[[nodiscard]] bool ReopenDescriptorStore(DataDescriptor& desc);
// For a read that met damage, which a change of another process may have brought about, as an optimisation's swap of
// the record files, a writer's save under way, or a commit made since the store read its record index, whose entries
// may lead to space given up since: where such a change is seen, one under way is waited out, and the store is opened
// again from the files that now lie under its names, for the read to be made again. False where none is seen, or the
// store cannot be opened; the error of the damage stays.
[[nodiscard]] bool FollowChangeBehindDamage(DataDescriptor& desc);
// Before a call that reads through the store. What the store kept of the record index, its header and entries, is of
// the moment it opened; once this process has found a file changed by another process, the cache's pages of that file
// are of after the change, and the two must not meet. So the store is opened again, as the descriptor was, and answers
// as the files now are. Costs a compare of a count while nothing has been found.
[[nodiscard]] inline bool FollowOutsideChanges(DataDescriptor& desc) {
  return Z_CountOutsideChanges() == desc.outsideChangesSeen || ReopenDescriptorStore(desc);
}

}  // namespace qmv
