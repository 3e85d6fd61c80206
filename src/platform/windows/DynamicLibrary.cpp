#include "platform/windows/WindowsApi.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/SystemDynamicLibrary.h"

namespace kalshift::platform {

namespace {

HMODULE AsModule(void* handle) { return static_cast<HMODULE>(handle); }

}  // namespace

void* SystemLoadLibrary(const char* path) {
  // The loader does not take '/' as a separator everywhere the file system
  // does; it gets a copy of the path with '\\' instead.
  const size_t length = std::strlen(path);
  std::unique_ptr<char[]> systemPath(new (std::nothrow) char[length + 1]);
  if (!systemPath) return nullptr;
  for (size_t i = 0; i <= length; ++i) systemPath[i] = path[i] == '/' ? '\\' : path[i];
  // A module that cannot be loaded fails here, without the system's error
  // box asking the user for a missing library.
  DWORD previousMode = 0;
  const bool quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != FALSE;
  HMODULE module = ::LoadLibraryA(systemPath.get());
  if (quiet) ::SetThreadErrorMode(previousMode, nullptr);
  return module;
}

void* SystemLibrarySymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(AsModule(handle), name));
}

void SystemUnloadLibrary(void* handle) { ::FreeLibrary(AsModule(handle)); }

}  // namespace kalshift::platform
