/*
 * Reads descriptors without buffering, one system call per byte, so bytes not asked for stay
 * unread.
 */
#include "platform/PosixFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int PlatformOpenRead(const char* path) {
  if (path == nullptr) return -1;
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info {};
  // A read-only open succeeds on a directory too, so the type is checked on the open descriptor.
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int PlatformReadByte(int fd, uint8_t* byte) {
  for (;;) {
    ssize_t n = ::read(fd, byte, 1);
    if (n == 1) return 1;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    return -1;
  }
}

void PlatformClose(int fd) {
  if (fd >= 0) ::close(fd);
}
