// Shared libraries loaded at run time.

#include <dlfcn.h>
#include <zunkit/file_system.h>
#include <zunkit/library.h>

#include "kit/failure.h"

Z_NODISCARD HZDLL Z_DllOpen(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library) return static_cast<HZDLL>(library);
  // dlerror gives the text of the latest failure and then clears it, so it must be read before
  // another dl call is made.
  if (Z_IsValidFileName(path)) {
    qmv::Fail(kErrFileCall, dlerror());
  } else {
    qmv::FailOnFile(kErrNoSuchFile, path);
  }
  return nullptr;
}

Z_NODISCARD void* Z_DllLink(HZDLL library, const char* name) { return dlsym(library, name); }

void Z_DllClose(HZDLL library) {
  if (library) dlclose(library);
}

Z_NODISCARD int32_t Z_DllTrace(const void* address, char* path, size_t size) {
  Dl_info info;
  // dladdr finds the loaded object that contains the address, so a function or static of a library
  // leads to that library's path; an address outside them ends in -1.
  if (dladdr(address, &info) && info.dli_fname) return Z_GetFileFullPath(info.dli_fname, path, size);
  qmv::Fail(kErrNoSuchFile);
  return -1;
}
