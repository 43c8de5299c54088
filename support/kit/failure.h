// Reporting failures. The error is set where the failure is found; callers pass it on untouched.
#pragma once

#include <zunkit/error.h>
#include <zunkit/file.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace qmv {

// Each sets the last error and returns false, for a caller to return at once. The result is always the failure, so
// one that is dropped loses nothing, and these carry no [[nodiscard]].
inline bool Fail(int32_t code, const char* text = nullptr) {
  Z_SetLastError(code, text);
  return false;
}

inline bool Fail(int32_t code, const std::string& text) { return Fail(code, text.c_str()); }

inline bool FailWithMark(int32_t code, uint32_t mark) {
  Z_SetLastMarkError(code, mark);
  return false;
}

// Refuses a call whose arguments do not fit: sets kErrAccessCheck with the call's mark, one of the marks that its layer
// names, and passes `result` on.
template <typename Call, typename Result>
requires std::is_enum_v<Call> Result RefuseCall(Call call, Result result) {
  FailWithMark(kErrAccessCheck, static_cast<uint32_t>(call));
  return result;
}

inline bool FailOnFile(int32_t code, const char* path) {
  Z_SetLastFileError(code, path);
  return false;
}

inline bool FailOnFile(int32_t code, const std::string& path) { return FailOnFile(code, path.c_str()); }
inline bool FailOnFile(int32_t code, HZFILE file) { return FailOnFile(code, file ? Z_GetFileName(file) : nullptr); }

// While one lives the thread's last error cannot change, so that cleaning up does not hide the cause.
class ErrorLock {
 public:
  ErrorLock() { Z_LockupError(); }
  ~ErrorLock() { Z_UnlockError(); }
  ErrorLock(const ErrorLock&) = delete;
  ErrorLock& operator=(const ErrorLock&) = delete;
};

// Puts errno back as it was when the scope began, so that the calls that clean up after a failed system call leave
// its cause for the caller to report.
class ErrnoKept {
 public:
  ErrnoKept() : cause_(errno) {}
  ~ErrnoKept() { errno = cause_; }
  ErrnoKept(const ErrnoKept&) = delete;
  ErrnoKept& operator=(const ErrnoKept&) = delete;

 private:
  int cause_;
};

// Runs `body`; when the standard library runs out of memory, sets that error and returns `failure`. It stands wherever
// an exception must not pass: at each export, in a thread's procedure, and around work done by a destructor.
template <typename Body>
auto Guarded(std::invoke_result_t<Body> failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  Z_SetLastError(kErrOutOfMemory, nullptr);
  return failure;
}

// The same for a body without a result.
template <typename Body>
void Guarded(Body&& body) noexcept {
  Guarded(false, [&] {
    body();
    return true;
  });
}

}  // namespace qmv
