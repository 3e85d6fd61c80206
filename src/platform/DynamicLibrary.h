// A shared library loaded at run time (a PKCS#11 provider module): loaded by
// Open, unloaded by Close or the destructor.
#pragma once

namespace kalshift::platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

  // 1 when the library at `path` was loaded, 0 otherwise (a library that was
  // open before is closed first).
  [[nodiscard]] int Open(const char* path);
  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace kalshift::platform
