// Mutexes and thread-local instances.
#pragma once

#include <zunkit/base.h>

Z_BEGIN_DECLS

// Whether the engine may be called from several threads. It may.
Z_NODISCARD Z_API int Z_MultithreadEnable(void);

// A thread may hold a critical mutex several times over.
typedef struct S_CritMutex* HZMUTEX;

Z_NODISCARD Z_API HZMUTEX Z_CreateCritMutex(void);
Z_API void Z_HoldCritMutex(HZMUTEX mutex);
Z_API void Z_ReleaseCritMutex(HZMUTEX mutex);
// Null is harmless.
Z_API void Z_CloseCritMutex(HZMUTEX mutex);

// Each thread has at most one instance under a key, which is any address. `destroy` ends it when it is freed or
// replaced, or when the thread ends; a null `destroy` leaves it as it is. When registering fails the instance is still
// the caller's.
Z_NODISCARD Z_API int Z_SetTLSInst(const void* key, void* instance, void (*destroy)(void* instance));
// Null when the thread has none.
Z_NODISCARD Z_API void* Z_GetTLSInstPtr(const void* key);
Z_API void Z_FreeTLSInst(const void* key);

Z_END_DECLS
