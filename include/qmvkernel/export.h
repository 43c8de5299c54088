// How the public headers mark what the engine exports. They are valid C and valid C++.
#pragma once

#include <assert.h>  // static_assert, in C
#include <stddef.h>
#include <stdint.h>

#define ZKF_API __attribute__((visibility("default")))

// clang-format off
#ifdef __cplusplus
#define ZKF_BEGIN_DECLS extern "C" {
#define ZKF_END_DECLS }
#else
#define ZKF_BEGIN_DECLS
#define ZKF_END_DECLS
#endif
// clang-format on
