// Directory listing of the platform layer, on every system.  One object owns
// one open listing of a directory and closes it when destroyed.
//
// DirectoryListing.cpp checks the calls once for both systems;
// posix/DirectoryListing.cpp (opendir and readdir) and
// windows/DirectoryListing.cpp (FindFirstFileA and FindNextFileA) make the
// system calls (SystemDirectoryListing.h).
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

  // 0 or the error number.  A listing already open is closed first.
  [[nodiscard]] int Open(const char* path);
  // The next entry, "." and ".." included (a Windows drive's root has
  // neither), in the order the file system gives them; false at the end.
  [[nodiscard]] bool Next(PlatformDirectoryItem* item);
  // 0 or the error number; the listing is released either way.
  [[nodiscard]] int Close();
  bool IsOpen() const { return stream_ != nullptr; }
  // Device and inode number of the listed directory (on Windows its volume
  // serial number and file index).
  bool Identity(uint64_t* device, uint64_t* inode) const;

 private:
  void* stream_ = nullptr;  // the system's listing: a DIR* on POSIX
};

}  // namespace kalshift::platform
