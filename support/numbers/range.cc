// Sets of numbers. Hosts hand them in, so a 0 word that stands in no run is passed over, and a run that goes
// backwards is just its two ends.

#include <zunkit/range.h>

#include <algorithm>
#include <ranges>
#include <vector>

#include "kit/failure.h"

namespace {

constexpr uint32_t kRunWords = 3;

// A number or a run. A stray 0 word is an item with last == 0.
struct Item {
  uint32_t first;
  uint32_t last;
  uint32_t words;
};

[[nodiscard]] bool RunStartsAt(const uint32_t* words, uint32_t count, uint32_t index) {
  return count - index >= kRunWords && words[index + 1] == 0 && words[index] != 0 && words[index] <= words[index + 2];
}

Item ItemAt(const uint32_t* words, uint32_t count, uint32_t index) {
  return RunStartsAt(words, count, index) ? Item{words[index], words[index + 2], kRunWords}
                                          : Item{words[index], words[index], 1};
}

Item LastItem(const uint32_t* words, uint32_t count) {
  const bool isRun = count >= kRunWords && RunStartsAt(words, count, count - kRunWords);
  return ItemAt(words, count, count - (isRun ? kRunWords : 1));
}

}  // namespace

Z_NODISCARD uint32_t Z_InsertRangeNo(uint32_t* words, uint32_t count, uint32_t number) {
  return Z_InsertRangeSet(words, count, number, number);
}

Z_NODISCARD uint32_t Z_InsertRangeSet(uint32_t* words, uint32_t count, uint32_t first, uint32_t last) {
  const uint32_t highest = count > 0 ? words[count - 1] : 0;
  if (last <= highest || last < first) return count;
  first = std::max(first, highest + 1);
  // Take back the items that the new numbers continue, and write them all as one.
  while (count > 0 && words[count - 1] == first - 1) {
    const Item before = LastItem(words, count);
    first = before.first;
    count -= before.words;
  }
  words[count++] = first;
  if (last - first >= kRunWords - 1) words[count++] = 0;
  if (last > first) words[count++] = last;
  return count;
}

Z_NODISCARD int Z_CheckRangeNo(const uint32_t* words, uint32_t count, uint32_t number) {
  for (uint32_t index = 0; index < count && number != 0;) {
    const Item item = ItemAt(words, count, index);
    if (item.first <= number && number <= item.last) return 1;
    index += item.words;
  }
  return 0;
}

Z_NODISCARD int Z_CheckSortedRangeNo(const uint32_t* words, uint32_t count, uint32_t number) {
  const uint32_t index = Z_LocateRangeNo(words, count, 0, number);
  return number != 0 && index < count && (words[index] == number || words[index] == 0);
}

Z_NODISCARD uint32_t Z_LocateRangeNo(const uint32_t* words, uint32_t count, uint32_t from, uint32_t number) {
  // With each 0 word standing for its run's end, the words ascend.
  const auto isBelow = [&](uint32_t i) { return (words[i] == 0 && i + 1 < count ? words[i + 1] : words[i]) < number; };
  const auto indexes = std::views::iota(std::min(from, count), count);
  return *indexes.begin() + static_cast<uint32_t>(std::ranges::partition_point(indexes, isBelow) - indexes.begin());
}

// The cursor is the next word to look at. It rests on a run's 0 word while *number goes through the run.
Z_NODISCARD int Z_GetNextRangeNo(const uint32_t* words, uint32_t count, uint32_t* number, uint32_t* cursor) {
  while (*cursor < count) {
    if (words[*cursor] == 0 && *cursor > 0 && RunStartsAt(words, count, *cursor - 1)) {
      const uint32_t last = words[*cursor + 1];
      if (*number < last) {
        ++*number;
        return 1;
      }
      *cursor += 2;
    } else if (const uint32_t word = words[(*cursor)++]) {
      *number = word;
      return 1;
    }
  }
  return 0;
}

Z_NODISCARD int Z_GetBackRangeNo(const uint32_t* words, uint32_t count, uint32_t* number, uint32_t* cursor) {
  while (*cursor < count) {
    const uint32_t index = count - 1 - *cursor;
    if (index > 0 && RunStartsAt(words, count, index - 1)) {
      if (*number > words[index - 1]) {
        --*number;
        return 1;
      }
      *cursor += 2;
    } else if (++*cursor; words[index] != 0) {
      *number = words[index];
      return 1;
    }
  }
  return 0;
}

Z_NODISCARD int64_t Z_SortRangeSet(uint32_t* words, uint32_t* count, uint64_t limit) {
  return qmv::Guarded(-1, [&] {
    std::vector<Item> items;
    for (uint32_t index = 0; index < *count;) {
      const Item item = ItemAt(words, *count, index);
      if (item.last != 0 && item.first < limit) items.push_back(item);
      index += item.words;
    }
    std::ranges::sort(items, {}, &Item::first);

    int64_t members = 0;
    uint32_t highest = 0;
    *count = 0;
    for (const Item& item : items) {
      const auto last = static_cast<uint32_t>(std::min<uint64_t>(item.last, limit - 1));
      if (last <= highest) continue;
      members += last - std::max(item.first - 1, highest);
      *count = Z_InsertRangeSet(words, *count, item.first, last);
      highest = last;
    }
    return members;
  });
}
