// What every header of the support library shares. The headers are valid C and valid C++.
//
// Unless a routine says otherwise, an `int` result is 1 for success and 0 for failure, a pointer result is null on
// failure, and a failure sets the calling thread's last error (error.h). A `length` of -1 means "up to the NUL"; a
// `size` is the room in a buffer, its closing NUL included.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define Z_API __attribute__((visibility("default")))

// Marks a routine whose result says whether it failed, so that a caller who drops it is told so by the compiler. C
// compilers without the GNU attribute go without the check. GCC's C compiler, unlike C++ and Clang, does not take a
// cast to void as a use: a caller in C that lets a failure pass on purpose tests the result and does nothing with it.
// clang-format off
#if defined(__cplusplus)
#define Z_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#define Z_NODISCARD __attribute__((warn_unused_result))
#else
#define Z_NODISCARD
#endif
// clang-format on

// clang-format off
#ifdef __cplusplus
#define Z_BEGIN_DECLS extern "C" {
#define Z_END_DECLS }
#else
#define Z_BEGIN_DECLS
#define Z_END_DECLS
#endif
// clang-format on
