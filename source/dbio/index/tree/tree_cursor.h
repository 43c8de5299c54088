// Cursors: an entry of a key tree, and a rule for which of the following keys still count.
//
// A cursor steps with the tree's one position, so nothing else may move that between two steps. The functions return
// whether the cursor stands on a key; when it does not, the tree's `failed` tells a failure from an empty result.
#pragma once

#include "index/tree/key_tree.h"

namespace qmv {

// 0 when the key matches, negative when it lies before the pattern's keys, positive when after. With `goOn` the result
// is negative whenever a later key may still match.
using KeyMatchProc = int (*)(uint32_t charset, const char* key, const char* pattern, bool goOn);

constexpr int kPlainKey = -1;

// A key or a pattern to search for, or to bound a range with.
struct KeyBound {
  KeyBuffer key;                  // With an empty tail.
  KeyMatchProc match = nullptr;   // Null for a plain key.
  int literalLength = kPlainKey;  // Of a pattern: the bytes before its first wildcard.
  bool escaped = false;           // The pattern's text has backslashes that keep wildcards literal.
  bool included = false;          // Keys equal to the bound are returned, whichever side of it is wanted.
};

struct ZKS_KeyRange {
  const KeyBound* low = nullptr;  // Either may be missing.
  const KeyBound* high = nullptr;
  bool inside = true;  // Else the keys outside the bounds.
};

// Hosts see these numbers.
enum class CursorKind : uint32_t {
  kFinished = 0,
  kToEnd = 1,
  kPattern = 2,
  kOutside = 3,
  kUpToBound = 4,
  kFiltered = 5,  // A range with a bound that begins with a wildcard, whose matches are scattered.
};

struct ZKS_KeyTreeCursor {
  TreeEntry entry;
  CursorKind kind = CursorKind::kFinished;
  KeyBound low, high;  // A pattern is kept in `low`.
  bool hasLow = false, hasHigh = false;
  bool endsAtWideKey = false;

  // The order guard, which keeps a damaged tree from being walked for ever. Short scans are spared its cost.
  uint32_t steps = 0;
  KeyBuffer lastKey;
};

[[nodiscard]] bool OpenFirstCursor(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree);
// On exactly this key, and nothing follows.
[[nodiscard]] bool OpenExactCursor(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree, const KeyBuffer& key);
// `ofTerms` tells that a key which begins with a multi-byte character has no ASCII in it.
[[nodiscard]] bool OpenPatternCursor(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree, const KeyBound& pattern,
                                     bool ofTerms);
// So many entries after or before the first key that is not below `key`; with a null key, the cursor's own. Stepping
// back stops at the first key. The cursor then runs to the end.
[[nodiscard]] bool OpenStepCursor(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree, const void* key, int64_t steps);
// Reversed bounds are swapped; equal ones of which only one is included give nothing.
[[nodiscard]] bool OpenRangeCursor(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree, const ZKS_KeyRange& range);

[[nodiscard]] bool NextCursorEntry(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree);
// The step of NextCursorEntry, for a cursor whose tree has moved or changed since its last step: from the first key
// above the cursor's own, as the tree now stands, whether its own is there still or not.
[[nodiscard]] bool ResumeCursor(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree);
// From the current key on, every step checks that keys ascend. Otherwise that begins with the hundredth step.
void StartOrderGuard(ZKS_KeyTreeCursor& cursor, const ZKS_KeyTree& tree);

// Drops the backslashes before '%', '?' and '\' from a text key.
void RemoveKeyEscapes(KeyBuffer& key, uint32_t charset);
[[nodiscard]] constexpr bool IsKeyWildcard(char c) { return c == '%' || c == '?'; }
[[nodiscard]] constexpr bool IsKeyEscape(const char* text) {
  return text[0] == '\\' && (IsKeyWildcard(text[1]) || text[1] == '\\');
}

}  // namespace qmv
