// Open descriptors of the platform layer, on every system (C run-time
// descriptors on Windows): byte-wise reading of files and of descriptors
// given by number, for the readers of secrets, reading in pieces from where
// the descriptor stands, for the readers of lists, and the owner of a
// descriptor.
//
// Descriptors.cpp checks the arguments and asks the fault seam once for
// both systems;
// posix/Descriptors.cpp and windows/Descriptors.cpp make the system call
// (SystemDescriptors.h).
#pragma once

#include <cstdint>

#include "platform/Files.h"

namespace kalshift::platform {

// Reads one byte: 1 when a byte was read, 0 at end of input, -1 on error
// with the reason in errno.
[[nodiscard]] int PlatformReadByte(int fd, uint8_t* byte);

// Reads up to `count` bytes (at least 1) from where the descriptor stands:
// a file's next bytes, a pipe's or terminal's as they come, which may be
// fewer than asked for before the end.  The number read, 0 at end of
// input, or -1 on error with the reason in errno (EBADF for a negative
// descriptor, EINVAL for no buffer or a count of 0).
[[nodiscard]] int64_t PlatformReadSome(int fd, void* buffer, uint32_t count);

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
