/*
 * Finds out whether a key meant for an index-at-load column is taken already. CheckUniqueValue
 * first compares the items with each other and with the keys held in memory, and only then asks
 * the index through a lookup handle kept in the column's entry. NoteRewrittenKeys and
 * ForgetRewrittenKeys maintain part of those keys in memory. All three normalize their items
 * alike, since otherwise equal keys would not match.
 */
#include "load/context/unique_keys.h"

#include <zunkit/charset.h>
#include <zunkit/range.h>

#include "foundation/errors.h"
#include "index/handle/index_cache.h"
#include "index/handle/index_keys.h"
#include "load/values/key_items.h"

namespace qmv {
namespace {

// Failure is kept apart from a taken key, so that an unreadable index is not reported as a
// duplicate.
enum class [[nodiscard]] Verdict{kFree, kTaken, kFailed};

std::string PrintItem(const ColumnWork& entry, std::string_view item) {
  char text[kPrintedNumberSize];
  if (entry.type == ColumnType::kDate) {
    ZKS_Date date;
    ZKF_DecomposeDate(AsBytes(item).data(), &date);
    ZKF_PrintDate(text, &date, kCharsetNone, 0);
  } else if (entry.type == ColumnType::kNumber) {
    const NumberType type = NumberTypeOf(entry.column.widthCode);
    ZKU_Number number = {};
    // The item must fit into asBCD32; if it is shorter, the bytes behind it stay zero.
    std::ranges::copy(item, number.asBCD32);
    ZKF_PrintNumber(text, &number, type.decimals, type.kind, kCharsetNone, 0);
  } else {
    return std::string(item);
  }
  return text;
}

void ReportDuplicateValue(const IndexWork& work, const ColumnWork& entry, std::string_view item) {
  const std::string prompt = std::string(FieldText(entry.column.columnName)) + ':' + PrintItem(entry, item);
  Z_SetLastErrorEx(kErrDuplicateKey, prompt.c_str(), work.database.charset);
}

// When files have run out, the other handles make room.
[[nodiscard]] bool OpenLookupIndex(IndexWork& work, ColumnWork& entry) {
  if (entry.lookupIndex) return true;
  entry.lookupIndex = OpenColumnIndex(work, entry.column, IndexAccess::kReader);
  // The second attempt is made only if the handles could be given back. The error is cleared
  // first, so that the failed attempt leaves none behind when this one succeeds.
  if (!entry.lookupIndex && ReturnIndexHandles(work)) {
    Z_ClearError();
    entry.lookupIndex = OpenColumnIndex(work, entry.column);
  }
  if (entry.lookupIndex) entry.lookupIndex->caseSensitive = work.database.wordParse.keepCase != 0;
  return entry.lookupIndex != nullptr;
}

// A key with several postings is always taken.
Verdict AskIndex(ZKS_LoadContext& context, ColumnWork& entry, std::string_view item) {
  if (!OpenLookupIndex(context.work, entry)) return Verdict::kFailed;
  uint32_t owner = 0;
  // A false result means either that the key is absent or that the lookup failed; only the index's
  // own state tells which.
  if (!LookupIndexKey(*entry.lookupIndex, item.data(), owner))
    return HasIndexFailed(*entry.lookupIndex) ? Verdict::kFailed : Verdict::kFree;
  if (owner == 0) return Verdict::kTaken;
  const std::span<const uint32_t> excluded = context.excludedRecords;
  // `excludedRecords` must be sorted for this search. It comes before the state test, because a
  // record being replaced is still live: with record 12 excluded, a key that 12 owns is free.
  if (Z_CheckSortedRangeNo(excluded.data(), static_cast<uint32_t>(excluded.size()), owner)) return Verdict::kFree;
  const RecordState state = TestRecordEntry(context.work.store->index, owner);
  // The index may still hold the key of a record that is no longer live; such a key can be used
  // again.
  return state == kRecordUnreadable ? Verdict::kFailed : state == kRecordLive ? Verdict::kTaken : Verdict::kFree;
}

// The first verdict of `judge` that is not kFree. It judges `item`, and is given the items after that.
template <typename Judge>
Verdict JudgeItems(std::string_view items, int32_t width, std::string_view& item, Judge judge) {
  while (!items.empty()) {
    // `item` is the caller's variable. The judges read it through their capture, and after a stop
    // it still names the item that caused it.
    item = TakeItem(items, width);
    if (const Verdict verdict = item.empty() ? Verdict::kFree : judge(items); verdict != Verdict::kFree) return verdict;
  }
  return Verdict::kFree;
}

std::string NormalizedKeys(const IndexWork& work, const ColumnWork& entry, std::string_view items) {
  std::string keys(items);
  // Only character keys are normalized, in place, and the string is then cut to the length
  // returned.
  if (entry.type == ColumnType::kChar) keys.resize(NormalizeKeyValue(work.database, keys.data(), keys.size()));
  return keys;
}

}  // namespace

[[nodiscard]] bool CheckUniqueValue(ZKS_LoadContext& context, uint32_t columnID, std::string_view items,
                                    std::string& duplicate) {
  IndexWork& work = context.work;
  ColumnWork* entry = FindColumnWork(work, columnID);
  if (!entry || !entry->column.indexAtLoad || items.empty()) return true;
  const int32_t width = entry->keyWidth;
  const std::string keys = NormalizedKeys(work, *entry, items);

  std::string_view item;
  Verdict verdict = JudgeItems(keys, width, item, [&](std::string_view later) {
    // Comparing with later items is enough, as earlier ones were compared with this one in their
    // turn. For A, B, A the first A is already found taken.
    return FindValueInList(later, item, width) || entry->batchKeys.contains(item) || entry->rewrittenKeys.contains(item)
               ? Verdict::kTaken
               : Verdict::kFree;
  });
  // The index is asked only when no item was found taken in memory, which spares the lookups.
  if (verdict == Verdict::kFree)
    verdict = JudgeItems(keys, width, item, [&](std::string_view) { return AskIndex(context, *entry, item); });
  if (!entry->keepsLookupOpen && !ReturnIndexToCache(std::move(entry->lookupIndex))) return false;
  // `item` points into the local `keys`, so it is copied to the caller's string, in its normalized
  // form.
  if (verdict == Verdict::kTaken) ReportDuplicateValue(work, *entry, duplicate = item);
  return verdict == Verdict::kFree;
}

void NoteRewrittenKeys(const IndexWork& work, ColumnWork& entry, std::string_view items) {
  const std::string keys = NormalizedKeys(work, entry, items);
  for (std::string_view rest = keys; !rest.empty();) entry.rewrittenKeys.emplace(TakeItem(rest, entry.keyWidth));
}

void ForgetRewrittenKeys(const IndexWork& work, ColumnWork& entry, std::string_view items) {
  const std::string keys = NormalizedKeys(work, entry, items);
  for (std::string_view rest = keys; !rest.empty();) {
    const auto found = entry.rewrittenKeys.find(TakeItem(rest, entry.keyWidth));
    // Erasing by iterator removes one entry for each item given, so an equal key noted for another
    // record can remain. An item that was never noted is passed over.
    if (found != entry.rewrittenKeys.end()) entry.rewrittenKeys.erase(found);
  }
}

}  // namespace qmv
