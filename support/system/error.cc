// The last error of each thread. Nothing here allocates, so running out of memory can always be reported.

#include <zunkit/charset.h>
#include <zunkit/error.h>
#include <zunkit/numeral.h>
#include <zunkit/text.h>

#include <algorithm>
#include <cstring>

namespace {

// Holds one error record per thread, which the setters fill through SetError. While the thread's
// lock depth is above 0, setting, clearing, cancelling and restoring change nothing, though
// reading and saving still work. Locks nest, so the record opens again only at the last unlock.
thread_local S_ErrorState lastError;
thread_local uint32_t lockDepth;

int32_t CopyPrompt(char* out, size_t size, const char* text, uint32_t charset) {
  // The size must be at least 1, or the subtraction wraps; Z_GetLastErrorPrompt answers a size of
  // 0 itself.
  const auto room = static_cast<int32_t>(std::min<size_t>(size, kMaxErrorPrompt) - 1);
  // Looks a little past the room, so that the truncation sees what follows the cut without the
  // whole text being measured.
  const auto known = static_cast<int32_t>(strnlen(text, room + kCharBufferSize));
  const int32_t length = Z_TruncateStr(text, known, room, charset);
  std::memmove(out, text, length);
  out[length] = '\0';
  return length;
}

void SetError(int32_t code, bool isSystem, const char* text, uint32_t charset = kCharsetNone) {
  if (lockDepth > 0) return;
  lastError.code = code;
  lastError.isSystem = isSystem;
  lastError.charset = charset;
  CopyPrompt(lastError.prompt, sizeof lastError.prompt, text ? text : "", charset);
}

}  // namespace

void Z_SetLastError(int32_t code, const char* text) { Z_SetLastErrorEx(code, text, kCharsetNone); }

void Z_SetLastErrorEx(int32_t code, const char* text, uint32_t charset) {
  // These two codes count as system errors here; Z_SetLastFileError marks no code so, and
  // Z_CaptureError marks every code.
  SetError(code, code == kErrFileCall || code == kErrOutOfMemory, text, charset);
}

void Z_SetLastFileError(int32_t code, const char* path) { SetError(code, false, path); }

void Z_SetLastMarkError(int32_t code, uint32_t mark) {
  char text[kNumberTextSize];
  Z_UnsignedStr(mark, text);
  SetError(code, false, text);
}

void Z_CaptureError(int32_t code, const char* text) { SetError(code, true, text); }

void Z_ClearError(void) {
  if (lastError.code != 0) SetError(0, false, nullptr);
}

Z_NODISCARD int32_t Z_GetLastError(void) { return lastError.code; }

int32_t Z_GetLastErrorPrompt(char* prompt, size_t size) {
  return size == 0 ? 0 : CopyPrompt(prompt, size, lastError.prompt, lastError.charset);
}

Z_NODISCARD int Z_ExistError(void) { return lastError.isSystem; }

Z_NODISCARD int32_t Z_GetSystemError(void) { return lastError.isSystem ? lastError.code : 0; }

void Z_CancelFileError(void) {
  // Only the system mark goes; the code and the prompt stay readable.
  if (lockDepth == 0 && lastError.code == kErrFileCall) lastError.isSystem = false;
}

void Z_LockupError(void) { ++lockDepth; }

void Z_UnlockError(void) {
  // An unlock without a lock would otherwise wrap the depth to 4294967295 and shut out the
  // thread's later errors.
  if (lockDepth > 0) --lockDepth;
}

void Z_SaveError(S_ErrorState* state) { *state = lastError; }

void Z_RestoreError(const S_ErrorState* state) {
  if (lockDepth == 0) lastError = *state;
}
