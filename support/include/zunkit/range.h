// Sets of numbers as arrays of 32-bit words: a number stands for itself, and the words a, 0, b for the run a to b.
// 0 is never a member. Counts and indexes are in words.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

// Appends a number above all members and returns the new count, which is at most one more: only three or more in a
// row become a run.
Z_NODISCARD Z_API uint32_t Z_InsertRangeNo(uint32_t* words, uint32_t count, uint32_t number);
// Appends `first` to `last` likewise, in at most three more words.
Z_NODISCARD Z_API uint32_t Z_InsertRangeSet(uint32_t* words, uint32_t count, uint32_t first, uint32_t last);

// Membership, in any set and (by bisection) in a sorted one.
Z_NODISCARD Z_API int Z_CheckRangeNo(const uint32_t* words, uint32_t count, uint32_t number);
Z_NODISCARD Z_API int Z_CheckSortedRangeNo(const uint32_t* words, uint32_t count, uint32_t number);
// In a sorted set, the index of the first word from `from` on that is not below `number`, but that of a run's 0 word
// when a < number <= b; `count` when there is none.
Z_NODISCARD Z_API uint32_t Z_LocateRangeNo(const uint32_t* words, uint32_t count, uint32_t from, uint32_t number);

// Step through the members from the first word on, and from the last word back; 0 after the last. Begin with
// `*number` and `*cursor` 0, and leave both alone between calls.
Z_NODISCARD Z_API int Z_GetNextRangeNo(const uint32_t* words, uint32_t count, uint32_t* number, uint32_t* cursor);
Z_NODISCARD Z_API int Z_GetBackRangeNo(const uint32_t* words, uint32_t count, uint32_t* number, uint32_t* cursor);

// Sorts, merges and drops the numbers from `limit` up, in place and never growing. Updates `*count` and returns how
// many numbers are left; -1 without memory.
Z_NODISCARD Z_API int64_t Z_SortRangeSet(uint32_t* words, uint32_t* count, uint64_t limit);

Z_END_DECLS
