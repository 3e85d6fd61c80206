#include <dlfcn.h>

#include "platform/SystemDynamicLibrary.h"

namespace kalshift::platform {

void* SystemLoadLibrary(const char* path) {
  // RTLD_LOCAL keeps the module's symbols to itself; RTLD_NOW finds a
  // broken module here rather than at its first call.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* SystemLibrarySymbol(void* handle, const char* name) { return dlsym(handle, name); }

void SystemUnloadLibrary(void* handle) { dlclose(handle); }

}  // namespace kalshift::platform
