#include "platform/windows/WindowsApi.h"

#include <string>

#include "platform/SystemDynamicLibrary.h"
#include "platform/windows/WindowsPaths.h"

namespace kalshift::platform {

namespace {

HMODULE AsModule(void* handle) { return static_cast<HMODULE>(handle); }

}  // namespace

void* SystemLoadLibrary(const char* path) {
  // The loader does not take '/' as a separator everywhere the file system
  // does, nor the long form of a path: it gets the path converted only, with
  // '\\' instead of '/'.
  std::wstring wide;
  if (WideFromUtf8(path, &wide) != 0) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return nullptr;
  }
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // A module that cannot be loaded fails here, without the system's error
  // box asking the user for a missing library.
  DWORD previousMode = 0;
  const bool quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != FALSE;
  HMODULE module = ::LoadLibraryW(wide.c_str());
  if (quiet) ::SetThreadErrorMode(previousMode, nullptr);
  return module;
}

void* SystemLibrarySymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(AsModule(handle), name));
}

void SystemUnloadLibrary(void* handle) { ::FreeLibrary(AsModule(handle)); }

}  // namespace kalshift::platform
