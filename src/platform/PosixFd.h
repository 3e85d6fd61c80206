// Byte-wise reading of files and open file descriptors, for the readers of
// secrets given by file or by descriptor number.
#pragma once

#include <cstdint>

// Opens an existing file read-only (never creates it).  A directory is
// refused.  The descriptor, or -1.
int PlatformOpenRead(const char* path);
// Reads one byte: 1 when a byte was read, 0 at end of input, -1 on error.
int PlatformReadByte(int fd, uint8_t* byte);
void PlatformClose(int fd);

// Owns a descriptor from PlatformOpenRead and closes it on every way out.
class PlatformFd {
 public:
  explicit PlatformFd(int fd) : fd_(fd) {}
  ~PlatformFd() {
    if (fd_ >= 0) PlatformClose(fd_);
  }
  PlatformFd(const PlatformFd&) = delete;
  PlatformFd& operator=(const PlatformFd&) = delete;

  int Get() const { return fd_; }

 private:
  int fd_;
};
