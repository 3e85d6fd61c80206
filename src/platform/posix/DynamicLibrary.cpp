#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace kalshift::platform {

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
  // RTLD_LOCAL keeps the module's symbols to itself; RTLD_NOW finds a
  // broken module here rather than at its first call.
  handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr ? 1 : 0;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return dlsym(handle_, name);
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) dlclose(std::exchange(handle_, nullptr));
}

}  // namespace kalshift::platform
