// Byte-wise reading of files and open file descriptors, for the readers of
// secrets given by file or by descriptor number.
#pragma once

#include <cstdint>

#include "platform/Files.h"

namespace kalshift::platform {

// Reads one byte: 1 when a byte was read, 0 at end of input, -1 on error.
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
