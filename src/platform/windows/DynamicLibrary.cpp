#include "platform/DynamicLibrary.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the C++ library may have defined it already
#define NOMINMAX
#endif
#include <windows.h>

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
  // A module that cannot be loaded fails here, without the system's error
  // box asking the user for a missing library.
  const UINT previousMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  handle_ = ::LoadLibraryA(path);
  ::SetErrorMode(previousMode);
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
