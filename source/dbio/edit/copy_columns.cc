/*
 * Fills a CopySource with what a copy needs to read: pairs of column IDs and, for a database, an
 * open store and a record set. MapCopyColumns takes the view path when the request brings its own
 * record supplier and the database path otherwise. Both end in MapColumns, which brings each
 * source column into one common form and has MapColumn look for its namesake in the target. The
 * database path matches columns before it opens the store and picks records. After a false return,
 * `source` may be partly filled.
 */
#include "edit/copy_columns.h"

#include <zunkit/text.h>

#include "foundation/errors.h"
#include "foundation/host.h"
#include "kit/ranges.h"
#include "maintenance/database.h"

namespace qmv {
namespace {

// Of a database or of a view.
struct SourceColumn {
  uint32_t id;
  ColumnType type;
  std::string name;
};

SourceColumn Describe(const ZKS_ColumnDict& column) {
  return {column.columnId, ColumnTypeOf(column), std::string(FieldText(column.columnName))};
}

SourceColumn Describe(const ZKS_ViewColumnDict& column) {
  return {column.viewColumnId, ColumnTypeOf(FieldText(column.typeName)), std::string(FieldText(column.viewColumnName))};
}

// The relation has a direction: a date may go into a CHAR column, but CHAR may not go into a date.
// An unknown source type fits nothing.
[[nodiscard]] constexpr bool CanCopy(ColumnType from, ColumnType to) {
  using enum ColumnType;
  switch (from) {
    case kDate: return to != kNumber;
    case kNumber: return to != kDate;
    case kChar:
    case kPhrase: return to != kDate && to != kNumber;
    case kDocument: return to == kDocument || to == kBit;
    case kBit: return to == kBit;
    case kUnknown: break;
  }
  return false;
}

// A column that the request names must have its namesake in the target. Of all columns, those without one stay behind.
enum class Namesake { kRequired, kOptional };

[[nodiscard]] bool MapColumn(const ZKS_DatabaseDict& target, const SourceColumn& column, Namesake namesakeIs,
                             CopySource& source) {
  ZKS_ColumnDict namesake = {};
  if (!ZKF_GetColumnDict(target.dbId, 0, column.name.c_str(), 0, &namesake, nullptr)) {
    // A missing namesake is forgiven only for an optional column and only under this one error;
    // another failure of the lookup still stops the copy.
    if (namesakeIs == Namesake::kRequired || Z_GetLastError() != kErrNoSuchColumn) return false;
    Z_ClearError();
    return true;
  }
  // A target column with its flag set is passed over without an error, even if the request names
  // it.
  if (namesake.columnFlag) return true;
  if (!CanCopy(column.type, ColumnTypeOf(namesake))) return Fail(kErrIncompatibleColumns, column.name);
  // The two lists run in parallel, and equal positions make a pair, so they must grow together.
  source.sourceColumns.push_back(column.id);
  source.targetColumns.push_back(namesake.columnId);
  return true;
}

// None for all columns.
std::vector<std::string> SplitColumnNames(const char* list) {
  // The split writes NULs into its buffer, so it works on a copy of the request's list.
  std::string text(TextOrEmpty(list));
  std::vector<std::string> names;
  const char* name = text.data();
  // Each name starts right after the NUL of the one before: for "AB,C" the walk takes "AB", moves
  // on 3 bytes and takes "C".
  for (int32_t left = Z_SegmentMultiStr(text.data(), "\t ;,", Z_LocaleCharset()); left > 0; --left)
    name += names.emplace_back(name).size() + 1;
  // Only a leading "*" asks for all columns; names after it are dropped. In "A,*" the star is
  // looked up as a name.
  if (!names.empty() && names.front() == "*") names.clear();
  return names;
}

template <typename Dict>
using ColumnByName = int (*)(uint32_t, uint32_t, const char*, int, Dict*, ZKS_ColumnCache*);
template <typename Dict>
using NextColumn = int (*)(uint32_t, uint32_t, const char*, int32_t*, Dict*, ZKS_ColumnCache*);

template <typename Dict>
[[nodiscard]] bool MapColumns(const ZKS_DatabaseDict& target, const ZKS_CopytoDBRec& request, ColumnByName<Dict> find,
                              NextColumn<Dict> next, CopySource& source) {
  const std::vector<std::string> names = SplitColumnNames(request.columnNames);
  // Starts zeroed, since the walk over all columns passes the ID of the last column back in and
  // has to begin with 0.
  Dict dict = {};
  for (const std::string& name : names) {
    if (!find(request.sourceID, 0, name.c_str(), 0, &dict, nullptr) ||
        !MapColumn(target, Describe(dict), Namesake::kRequired, source))
      return false;
  }
  if (!names.empty()) return true;
  for (int32_t counter = -1; next(request.sourceID, Describe(dict).id, nullptr, &counter, &dict, nullptr);) {
    const SourceColumn column = Describe(dict);
    if (column.id == 0) return true;
    if (!MapColumn(target, column, Namesake::kOptional, source)) return false;
  }
  // The walk ends well at column ID 0, so getting here means that `next` failed.
  return false;
}

[[nodiscard]] bool HasTargetCharset(const ZKS_DatabaseDict& database, const ZKS_DatabaseDict& target) {
  return database.charset == target.charset || Fail(kErrCharsetMismatch);
}

[[nodiscard]] bool MapView(const ZKS_DatabaseDict& target, const ZKS_CopytoDBRec& request, CopySource& source) {
  ZKS_ViewDict view = {};
  if (!ZKF_GetViewDict(request.sourceID, nullptr, nullptr, &view)) return false;
  for (const uint32_t baseID : view.viewDatabases) {
    // The base IDs fill the array from the front, and the first 0 ends them.
    if (baseID == 0) break;
    ZKS_DatabaseDict base = {};
    if (!GetDatabase(baseID, base) || !HasTargetCharset(base, target)) return false;
  }
  source.supply = request.recordSource;
  source.supplyContext = request.recordSourceContext;
  return MapColumns(target, request, ZKF_GetViewColumnDict, ZKF_GetViewColumnNext, source);
}

[[nodiscard]] bool SelectSourceRecords(ZKS_CopytoDBRec& request, CopySource& source) {
  const uint32_t highest = source.highestID = source.store->index.highestID;
  if (!request.ids || request.idCount == 0) {
    // A 0 between two IDs stands for the range they span: {1, 0, 5} is records 1 to 5. An empty
    // database leaves the set empty but keeps its column pairs.
    if (highest > 0) source.recordIDs = highest == 1 ? std::vector{1u} : std::vector{1u, 0u, highest};
    return true;
  }
  // Sorting changes the request's own array and count. The sum is made in 64 bits because highest
  // + 1 could wrap to 0 in 32.
  if (!request.isSorted && Z_SortRangeSet(request.ids, &request.idCount, uint64_t{highest} + 1) < 0) return false;
  source.recordIDs.assign(request.ids, request.ids + request.idCount);
  // Drops the column pairs and the store too, which tells a set that names no record from an empty
  // database.
  if (source.recordIDs.empty()) source = {};
  return true;
}

[[nodiscard]] bool MapDatabase(const ZKS_DatabaseDict& target, ZKS_CopytoDBRec& request, CopySource& source) {
  ZKS_DatabaseDict database = {};
  if (!GetDatabase(request.sourceID, database)) return false;
  if (!Require(!IsLexiconDatabase(database.dbType), BadRequest::kCopyFromLexicon)) return false;
  if (!HasTargetCharset(database, target) || !MapColumns(target, request, ZKF_GetColumnDict, ZKF_GetColumnNext, source))
    return false;
  source.store = OpenStoreForReading(database);
  // The store is tested before the selection runs, as that may reset `source` and still succeed.
  return source.store && SelectSourceRecords(request, source);
}

}  // namespace

[[nodiscard]] bool MapCopyColumns(const ZKS_DatabaseDict& target, ZKS_CopytoDBRec& request, CopySource& source) {
  return request.recordSource ? MapView(target, request, source) : MapDatabase(target, request, source);
}

}  // namespace qmv
