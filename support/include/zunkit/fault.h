// The seam through which tests bring about failures. While off it costs one predictable branch.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

// What is counted. Reads and writes are those that reach the system; setting a file's size is a write; a deletion takes
// a name from its file; a folder's sync is no file's flush; an opening is that of a file's handle, made or found.
enum {
  kFaultWrite = 1,
  kFaultFlush = 2,
  kFaultRename = 4,
  kFaultAllocation = 8,
  kFaultRead = 16,
  kFaultDelete = 32,
  kFaultFolderSync = 64,
  kFaultOpen = 128
};
// What happens: that operation fails; it and all later ones fail; the process ends at once with kFaultExitStatus; the
// pause set by Z_SetFaultPause runs, and then the operation goes through.
enum { kFaultOnce = 0, kFaultFromThenOn = 1, kFaultExit = 2, kFaultPause = 3 };
enum { kFaultExitStatus = 99 };

// Strikes at the `nth` operation (from 1) of the given kinds, counted over all threads.
Z_API void Z_ArmFault(uint32_t kinds, uint64_t nth, int action);
// A second fault, for the moment after the armed one has struck: from then on the seam counts for this one, and the
// first strikes only that once.
Z_API void Z_ArmFaultAfter(uint32_t kinds, uint64_t nth, int action);
// What kFaultPause runs, on the thread of the operation, before the operation reaches the system.
Z_API void Z_SetFaultPause(void (*pause)(void* context), void* context);
// Turns the seam off and tells whether the last fault armed struck.
Z_API int Z_DisarmFault(void);
// Counts one operation and tells whether it is to fail; for a test's own operator new.
Z_NODISCARD Z_API int Z_FaultStrikes(uint32_t kind);

// Stops the clock at `time`; 0 lets it run again.
Z_API void Z_SetClock(int64_t time);
// Makes every device report so many free bytes; a negative figure brings back the true one.
Z_API void Z_SetFreeSpace(int64_t bytes);

Z_END_DECLS
