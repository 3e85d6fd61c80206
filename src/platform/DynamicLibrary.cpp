// The portable half of DynamicLibrary: the object's state and the argument
// checks; the system's half is declared in SystemDynamicLibrary.h.
#include "platform/DynamicLibrary.h"

#include <utility>

#include "platform/SystemDynamicLibrary.h"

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
  handle_ = SystemLoadLibrary(path);
  return handle_ != nullptr ? 1 : 0;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return SystemLibrarySymbol(handle_, name);
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) SystemUnloadLibrary(std::exchange(handle_, nullptr));
}

}  // namespace kalshift::platform
