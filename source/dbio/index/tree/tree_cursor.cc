#include "index/tree/tree_cursor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/characters.h"
#include "foundation/errors.h"

namespace qmv {
namespace {

constexpr uint32_t kUnguardedSteps = 100;
constexpr int kPatternSizeLimit = 255;

// A match function's last argument.
constexpr bool kAsItLies = false, kGoOn = true;

void ResetCursor(ZKS_KeyTreeCursor& cursor, CursorKind kind) {
  cursor.kind = kind;
  cursor.hasLow = cursor.hasHigh = cursor.endsAtWideKey = false;
  cursor.steps = 0;
}

// Takes the tree's next entry, under the order guard.
[[nodiscard]] bool Advance(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree) {
  if (!NextTreeEntry(tree, cursor.entry)) return false;
  if (cursor.steps < kUnguardedSteps) {
    if (++cursor.steps < kUnguardedSteps) return true;
  } else if (tree.funcs.compare(cursor.entry.key.data(), cursor.lastKey.data()) <= 0) {
    cursor.entry.key = cursor.lastKey;  // The last key in order is where the cursor may go on from.
    return FailKeyTree(tree, kErrKeyOrder);
  }
  StartOrderGuard(cursor, tree);
  return true;
}

// Where the cursor's key lies with respect to a bound.
int Locate(const ZKS_KeyTreeCursor& cursor, const ZKS_KeyTree& tree, const KeyBound& bound, bool goOn = kGoOn) {
  const char* const key = cursor.entry.key.data();
  return bound.match ? bound.match(tree.charset, key, bound.key.data(), goOn)
                     : tree.funcs.compare(key, bound.key.data());
}

[[nodiscard]] bool IsWithin(int order, const KeyBound& upper) { return order < 0 || (order == 0 && upper.included); }

[[nodiscard]] bool SkipEqual(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree, const KeyBound& bound) {
  while (Locate(cursor, tree, bound) == 0) {
    if (!Advance(cursor, tree)) return false;
  }
  return true;
}

// The lowest key that a bound can stand for: itself, or a pattern's literal prefix.
KeyBuffer LowestKeyOf(const KeyBound& bound, uint32_t charset) {
  if (bound.literalLength == kPlainKey) return bound.key;
  KeyBuffer prefix{};
  std::copy_n(bound.key.begin(), bound.literalLength, prefix.begin());
  if (bound.escaped) RemoveKeyEscapes(prefix, charset);
  return prefix;
}

[[nodiscard]] bool SeekFirst(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree) {
  return FirstTreeEntry(tree) && CurrentTreeEntry(tree, cursor.entry);
}

[[nodiscard]] bool SeekBound(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree, const KeyBound& bound) {
  if (bound.literalLength == 0) return SeekFirst(cursor, tree);
  if (FindTreeKey(tree, LowestKeyOf(bound, tree.charset)) == KeyPlace::kFailed) return false;
  return CurrentTreeEntry(tree, cursor.entry);
}

// Whether the first literal character of a pattern is ASCII.
[[nodiscard]] bool LooksForAscii(const char* pattern) {
  while (IsKeyWildcard(*pattern)) ++pattern;
  if (*pattern == '\\') ++pattern;
  return *pattern != '\0' && static_cast<uint8_t>(*pattern) < 0x80;
}

// Each of these takes the cursor from the key it stands on to the first that its rule accepts.

[[nodiscard]] bool AcceptMatch(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree) {
  do {
    if (const int order = Locate(cursor, tree, cursor.low); order >= 0) return order == 0;
    if (cursor.endsAtWideKey && CharLength(cursor.entry.key.data(), tree.charset) > 1) return false;
  } while (Advance(cursor, tree));
  return false;
}

// Outside [low, high] lie the keys below low and those above high, and a bound itself where it is included. That holds
// for equal bounds too: outside [A, A] with A excluded, A is left out, as every excluded bound is.
[[nodiscard]] bool AcceptOutside(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree) {
  if (IsWithin(Locate(cursor, tree, cursor.low), cursor.low)) return true;
  cursor.kind = CursorKind::kToEnd;
  const KeyBound& high = cursor.high;
  if (!high.match && Locate(cursor, tree, high) < 0) {
    cursor.steps = 0;
    if (!SeekBound(cursor, tree, high)) return false;
  }
  while (high.match && Locate(cursor, tree, high) < 0) {
    if (!Advance(cursor, tree)) return false;
  }
  return high.included || SkipEqual(cursor, tree, high);
}

[[nodiscard]] bool AcceptFiltered(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree) {
  do {
    if (cursor.hasLow && !IsWithin(-Locate(cursor, tree, cursor.low, kAsItLies), cursor.low)) continue;
    if (!cursor.hasHigh || IsWithin(Locate(cursor, tree, cursor.high, kAsItLies), cursor.high)) return true;
    if (cursor.high.literalLength != 0) return false;
  } while (Advance(cursor, tree));
  return false;
}

[[nodiscard]] bool ApplyRule(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree) {
  switch (cursor.kind) {
    case CursorKind::kToEnd: return true;
    case CursorKind::kPattern: return AcceptMatch(cursor, tree);
    case CursorKind::kOutside: return AcceptOutside(cursor, tree);
    case CursorKind::kUpToBound: return IsWithin(Locate(cursor, tree, cursor.high), cursor.high);
    case CursorKind::kFiltered: return AcceptFiltered(cursor, tree);
    case CursorKind::kFinished: break;
  }
  return false;
}

void MakePlain(KeyBound& bound) {
  bound.match = nullptr;
  bound.literalLength = kPlainKey;
}

// Takes the range's bounds, in order. False when they leave nothing.
[[nodiscard]] bool TakeBounds(ZKS_KeyTreeCursor& cursor, const ZKS_KeyTree& tree, ZKS_KeyRange range) {
  // What lies outside a range that is open at one end lies inside the range that is open at the other.
  const bool turned = !range.inside && !(range.low && range.high);
  if (turned) std::swap(range.low, range.high);
  if ((cursor.hasLow = range.low)) cursor.low = *range.low;
  if ((cursor.hasHigh = range.high)) cursor.high = *range.high;
  if (turned) MakePlain(cursor.hasLow ? cursor.low : cursor.high);

  if (!cursor.hasLow || !cursor.hasHigh) return cursor.hasLow || cursor.hasHigh;
  if (cursor.low.literalLength == 0 || cursor.high.literalLength == 0) return true;
  const int order =
      tree.funcs.compare(LowestKeyOf(cursor.low, tree.charset).data(), LowestKeyOf(cursor.high, tree.charset).data());
  if (order > 0) std::swap(cursor.low, cursor.high);
  return order != 0 || cursor.low.included == cursor.high.included;
}

// An excluded low bound is skipped here whatever the high bound is, a pattern that may match anywhere included: the
// filtering scan that may follow tests the low bound only when it is a pattern without a literal start.
[[nodiscard]] bool OpenInsideCursor(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree) {
  if (!(cursor.hasLow ? SeekBound(cursor, tree, cursor.low) : SeekFirst(cursor, tree))) return false;
  if (cursor.hasLow && cursor.low.literalLength != 0) {
    if (!cursor.low.included && !SkipEqual(cursor, tree, cursor.low)) return false;
    cursor.hasLow = false;  // It has been left behind.
  }
  const bool highIsScattered = cursor.hasHigh && cursor.high.literalLength == 0;
  if (cursor.hasLow || highIsScattered) {
    cursor.kind = CursorKind::kFiltered;
    if (!highIsScattered) MakePlain(cursor.high);
  } else {
    cursor.kind = cursor.hasHigh ? CursorKind::kUpToBound : CursorKind::kToEnd;
  }
  return ApplyRule(cursor, tree);
}

}  // namespace

void StartOrderGuard(ZKS_KeyTreeCursor& cursor, const ZKS_KeyTree& tree) {
  cursor.steps = kUnguardedSteps;
  CopyKeyValue(tree, cursor.lastKey, cursor.entry.key.data());
}

void RemoveKeyEscapes(KeyBuffer& key, uint32_t charset) {
  char* out = key.data();
  // Without a backslash nothing moves; most keys have none.
  if (const size_t length = std::strcspn(out, "\\"); out[length] == '\0') out += length;
  for (const char* in = out; *in;) {
    if (IsKeyEscape(in)) ++in;
    for (size_t length = CharLength(in, charset); length > 0; --length) *out++ = *in++;
  }
  out[0] = out[1] = '\0';
}

[[nodiscard]] bool OpenFirstCursor(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree) {
  ResetCursor(cursor, CursorKind::kToEnd);
  return SeekFirst(cursor, tree);
}

[[nodiscard]] bool OpenExactCursor(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree, const KeyBuffer& key) {
  ResetCursor(cursor, CursorKind::kFinished);
  return FindTreeKey(tree, key) == KeyPlace::kFound && CurrentTreeEntry(tree, cursor.entry);
}

[[nodiscard]] bool OpenPatternCursor(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree, const KeyBound& pattern,
                                     bool ofTerms) {
  if (tree.funcs.storedSize(pattern.key.data()) >= kPatternSizeLimit) return false;
  ResetCursor(cursor, CursorKind::kPattern);
  cursor.low = pattern;
  cursor.endsAtWideKey = ofTerms && pattern.literalLength == 0 && LooksForAscii(pattern.key.data());
  return SeekBound(cursor, tree, pattern) && AcceptMatch(cursor, tree);
}

[[nodiscard]] bool OpenStepCursor(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree, const void* key, int64_t steps) {
  ResetCursor(cursor, CursorKind::kToEnd);
  if (key && FindTreeKey(tree, key) == KeyPlace::kBeyond) {
    --steps;
  } else if (!CurrentTreeEntry(tree, cursor.entry)) {
    return false;
  }
  while (steps < 0 && PreviousTreeEntry(tree, cursor.entry)) ++steps;
  for (; steps > 0; --steps) {
    if (!NextTreeEntry(tree, cursor.entry)) return false;
  }
  return CurrentTreeEntry(tree, cursor.entry);
}

[[nodiscard]] bool OpenRangeCursor(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree, const ZKS_KeyRange& range) {
  ResetCursor(cursor, CursorKind::kOutside);
  if (!TakeBounds(cursor, tree, range)) return false;
  if (range.inside || !cursor.hasLow || !cursor.hasHigh) return OpenInsideCursor(cursor, tree);
  return SeekFirst(cursor, tree) && AcceptOutside(cursor, tree);
}

[[nodiscard]] bool NextCursorEntry(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree) {
  if (cursor.kind != CursorKind::kFinished && Advance(cursor, tree) && ApplyRule(cursor, tree)) return true;
  cursor.kind = CursorKind::kFinished;
  return false;
}

[[nodiscard]] bool ResumeCursor(ZKS_KeyTreeCursor& cursor, ZKS_KeyTree& tree) {
  KeyBound left;
  CopyKeyValue(tree, left.key, cursor.entry.key.data());
  const bool resumed = cursor.kind != CursorKind::kFinished && FindTreeKey(tree, left.key) != KeyPlace::kFailed &&
                       CurrentTreeEntry(tree, cursor.entry) && SkipEqual(cursor, tree, left) && ApplyRule(cursor, tree);
  if (!resumed) cursor.kind = CursorKind::kFinished;
  return resumed;
}

}  // namespace qmv
