// Open descriptors of the platform layer, on every system (C run-time
// descriptors on Windows): byte-wise reading of files and of descriptors
// given by number, for the readers of secrets, and the owner of a
// descriptor.
//
// Descriptors.cpp asks the fault seam once for both systems;
// posix/Descriptors.cpp and windows/Descriptors.cpp make the system call
// (SystemDescriptors.h).
#pragma once

#include <cstdint>

#include "platform/Files.h"

namespace kalshift::platform {

// Reads one byte: 1 when a byte was read, 0 at end of input, -1 on error
// with the reason in errno.
[[nodiscard]] int PlatformReadByte(int fd, uint8_t* byte);

// Owns a descriptor from PlatformOpenFile and closes it on every way out.
class PlatformFd {
 public:
  explicit PlatformFd(int fd) : fd_(fd) {}
  ~PlatformFd() {
    // Only read from: a failed close loses nothing.
    if (fd_ >= 0) (void)PlatformCloseFile(fd_);
  }
  PlatformFd(const PlatformFd&) = delete;
  PlatformFd& operator=(const PlatformFd&) = delete;

  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace kalshift::platform
