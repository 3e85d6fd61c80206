// Directory listing of the POSIX platform layer.  One object owns one open
// directory stream and closes it when destroyed.
#pragma once

#include <cstdint>

namespace kalshift::platform {

struct PlatformDirectoryItem {
  const char* name = nullptr;  // valid until the next Next or Close
  uint64_t size = 0;           // 0 when the entry cannot be examined
  bool isDirectory = false;    // links are followed
};

class PlatformDirectory {
 public:
  PlatformDirectory() = default;
  PlatformDirectory(const PlatformDirectory&) = delete;
  PlatformDirectory& operator=(const PlatformDirectory&) = delete;
  ~PlatformDirectory();

  // 0 or the system error number.  A stream already open is closed first.
  [[nodiscard]] int Open(const char* path);
  // The next entry, "." and ".." included, in the order the file system
  // gives them; false at the end.
  [[nodiscard]] bool Next(PlatformDirectoryItem* item);
  // 0 or the system error number; the stream is released either way.
  [[nodiscard]] int Close();
  bool IsOpen() const { return stream_ != nullptr; }
  // Device and inode number of the listed directory.
  bool Identity(uint64_t* device, uint64_t* inode) const;

 private:
  void* stream_ = nullptr;  // DIR*
};

}  // namespace kalshift::platform
