// How the public headers mark what the engine exports. They are valid C and valid C++.
#pragma once

#include <assert.h>  // static_assert, in C
#include <stddef.h>
#include <stdint.h>

#define ZKF_API __attribute__((visibility("default")))

// Marks an export whose result says whether it failed, so that a host who drops it is told so by the compiler. C
// compilers without the GNU attribute go without the check. GCC's C compiler, unlike C++ and Clang, does not take a
// cast to void as a use: a host in C that lets a failure pass on purpose tests the result and does nothing with it.
// clang-format off
#if defined(__cplusplus)
#define ZKF_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#define ZKF_NODISCARD __attribute__((warn_unused_result))
#else
#define ZKF_NODISCARD
#endif
// clang-format on

// clang-format off
#ifdef __cplusplus
#define ZKF_BEGIN_DECLS extern "C" {
#define ZKF_END_DECLS }
#else
#define ZKF_BEGIN_DECLS
#define ZKF_END_DECLS
#endif
// clang-format on
