// A host that opens the engine with dlopen, as a server that loads it as a plug-in does, rather than linking it. The
// engine's thread-locals then live in blocks the loader hands out on first use, not in the static block of a thread
// started before the library was there: each thread, the first one among them, must still keep its own last error.
//
//   dlopen_host LIBRARY

#include <dlfcn.h>
#include <pthread.h>
#include <qmvkernel/errors.h>
#include <qmvkernel/foundation.h>
#include <stdint.h>
#include <stdio.h>

typedef int (*GetDatabaseDict)(uint32_t dbId, const char* name, const char* owner, ZKS_DatabaseDict* database);
typedef int32_t (*GetLastError)(void);

static GetDatabaseDict getDatabaseDict;
static GetLastError getLastError;

// A thread's error starts clear, and a lookup with no hook to ask sets the code of a database that is not there.
static void* FailLookupOnce(void* failed) {
  ZKS_DatabaseDict database;
  int clearBefore = getLastError() == 0;
  int lookupFailed = !getDatabaseDict(1, NULL, NULL, &database);
  *(int*)failed = clearBefore && lookupFailed && getLastError() == kErrNoSuchDatabase;
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: dlopen_host LIBRARY\n", stderr);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  *(void**)&getDatabaseDict = dlsym(library, "ZKF_GetDatabaseDict");
  *(void**)&getLastError = dlsym(library, "Z_GetLastError");
  if (!getDatabaseDict || !getLastError) {
    fputs("the library does not export what a host calls\n", stderr);
    return 1;
  }
  int mainFailed = 0, otherFailed = 0;
  pthread_t other;
  FailLookupOnce(&mainFailed);
  if (pthread_create(&other, NULL, FailLookupOnce, &otherFailed) != 0 || pthread_join(other, NULL) != 0) return 1;
  if (!mainFailed || !otherFailed || getLastError() != kErrNoSuchDatabase) {
    fputs("a thread's last error was not its own\n", stderr);
    return 1;
  }
  dlclose(library);
  puts("opened by dlopen: each thread keeps its own error");
  return 0;
}
