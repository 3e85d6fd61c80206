// The system's half of DynamicLibrary, used by DynamicLibrary.cpp alone:
// posix/DynamicLibrary.cpp and windows/DynamicLibrary.cpp define these with
// the system calls only.  DynamicLibrary.cpp has checked the arguments (a
// path not null or empty, a handle and a name not null).
#pragma once

namespace kalshift::platform {

// The loaded library's handle, or null.
[[nodiscard]] void* SystemLoadLibrary(const char* path);
[[nodiscard]] void* SystemLibrarySymbol(void* handle, const char* name);
void SystemUnloadLibrary(void* handle);

}  // namespace kalshift::platform
