#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/Files.h"
#include "platform/SystemFileLock.h"
#include "platform/posix/PathAt.h"

namespace kalshift::platform {

int SystemDuplicateForLock(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

FileLock::Result SystemOpenForLock(const char* path, int* fd, int* error) {
  struct stat info {};
  // One look-up of the directory for the examination and the open.
  const PathAt at(path);
  if (at.Error() != 0) {
    *error = at.Error();
    return FileLock::kNoFile;
  }
  if (::fstatat(at.Directory(), at.Name(), &info, 0) != 0) {
    *error = errno;
    return FileLock::kNoFile;
  }
  // Checked before the open, which on a device may act on it, and after:
  // a non-blocking open never waits for a FIFO's writer.
  if (!S_ISREG(info.st_mode)) return FileLock::kNotRegular;
  if ((*error = InjectedFault(FaultOp::kOpen, path)) != 0) return FileLock::kNoFile;
  do {
    *fd = ::openat(at.Directory(), at.Name(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (*fd < 0 && errno == EINTR);
  if (*fd < 0) {
    *error = errno;
    return FileLock::kNoFile;
  }
  if (::fstat(*fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // Only a lock: closing loses no data.
    (void)PlatformCloseFile(*fd);
    *fd = -1;
    return FileLock::kNotRegular;
  }
  return FileLock::kLocked;
}

FileLock::Result SystemLockFile(int fd, bool exclusive) {
  int r;
  do {
    r = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return FileLock::kLocked;
  return errno == EWOULDBLOCK ? FileLock::kBusy : FileLock::kUnsupported;
}

// Closing the descriptor drops the lock.
void SystemUnlockFile(int) {}

bool SystemNamesOpenFile(const char* path, int fd) {
  struct stat named {};
  struct stat held {};
  return StatPath(path, &named) == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

}  // namespace kalshift::platform
