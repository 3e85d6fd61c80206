#include "platform/DynamicLibrary.h"

#include "platform/windows/WindowsApi.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace kalshift::platform {

namespace {

HMODULE AsModule(void* handle) { return static_cast<HMODULE>(handle); }

}  // namespace

DynamicLibrary::~DynamicLibrary() { Close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

int DynamicLibrary::Open(const char* path) {
  Close();
  if (path == nullptr || path[0] == '\0') return 0;
  // The loader does not take '/' as a separator everywhere the file system
  // does; it gets a copy of the path with '\\' instead.
  const size_t length = std::strlen(path);
  std::unique_ptr<char[]> systemPath(new (std::nothrow) char[length + 1]);
  if (!systemPath) return 0;
  for (size_t i = 0; i <= length; ++i) systemPath[i] = path[i] == '/' ? '\\' : path[i];
  // A module that cannot be loaded fails here, without the system's error
  // box asking the user for a missing library.
  DWORD previousMode = 0;
  const bool quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != FALSE;
  handle_ = ::LoadLibraryA(systemPath.get());
  if (quiet) ::SetThreadErrorMode(previousMode, nullptr);
  return handle_ != nullptr ? 1 : 0;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(AsModule(handle_), name));
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) ::FreeLibrary(AsModule(std::exchange(handle_, nullptr)));
}

}  // namespace kalshift::platform
