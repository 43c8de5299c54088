// The last error of each thread: a code, and a prompt that names what it is about.
//
// A *system error* is one after which work should stop: a failed file call of this library, exhausted memory, or
// whatever Z_CaptureError sets.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

enum {
  kErrNoSuchFile = 17007,
  kErrNoFreeFileName = 17023,
  kErrFileTooLarge = 17027,
  kErrNoFreeSpace = 17028,
  kErrMaintCheck = 17400,  // A failed check of a maintenance or record operation; the mark says which.
  kErrFileCall = 17404,    // Any failed file call that has no code of its own.
  kErrFileOverflow = 17407,
  kErrPathTooLong = 17419,
  kErrNoSuchDirectory = 17420,
  kErrThreadNotStarted = 17423,
  kErrOutOfMemory = 17455,
  kErrFetchBound = 17486,  // Never set. A URL fetch that fails with a higher code is more than a missing document.
  kErrNoRoomForText = 17489,
  kErrUntranslatable = 17490,
  kErrAccessCheck = 17496,    // A failed check of an index, data-file or lexicon operation; the mark says which.
  kErrUnexpectedEnd = 17903,  // An all-or-nothing read met the end of the file.
};

enum { kMaxErrorPrompt = 512 };

// A thread's whole error state, to keep for later or to hand to another thread.
typedef struct S_ErrorState {
  int32_t code;
  int32_t isSystem;
  uint32_t charset;
  char prompt[kMaxErrorPrompt];
} S_ErrorState;

// The prompt is `text`, which may be null.
Z_API void Z_SetLastError(int32_t code, const char* text);
// The text is in `charset`, so a prompt that must be cut is cut between characters.
Z_API void Z_SetLastErrorEx(int32_t code, const char* text, uint32_t charset);
// The prompt is `path`. Never a system error, whatever the code.
Z_API void Z_SetLastFileError(int32_t code, const char* path);
// The prompt is `mark` in decimal.
Z_API void Z_SetLastMarkError(int32_t code, uint32_t mark);
// Sets a system error.
Z_API void Z_CaptureError(int32_t code, const char* text);
Z_API void Z_ClearError(void);

// The code, 0 for none.
Z_NODISCARD Z_API int32_t Z_GetLastError(void);
// Copies as much of the prompt as fits and returns that length.
Z_API int32_t Z_GetLastErrorPrompt(char* prompt, size_t size);
// Whether the last error is a system error; and its code if so, else 0.
Z_NODISCARD Z_API int Z_ExistError(void);
Z_NODISCARD Z_API int32_t Z_GetSystemError(void);
// Makes a pending kErrFileCall an ordinary error with the same code and prompt.
Z_API void Z_CancelFileError(void);

// Between these the last error cannot change, so that cleaning up does not hide the cause. They nest.
Z_API void Z_LockupError(void);
Z_API void Z_UnlockError(void);

Z_API void Z_SaveError(S_ErrorState* state);
Z_API void Z_RestoreError(const S_ErrorState* state);

Z_END_DECLS
