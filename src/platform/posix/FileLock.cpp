#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/Files.h"
#include "platform/posix/PathAt.h"

namespace kalshift::platform {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    locked_ = other.locked_;
    other.fd_ = -1;
    other.locked_ = false;
  }
  return *this;
}

void FileLock::Release() {
  // Only a lock: closing loses no data.
  if (fd_ >= 0) (void)PlatformCloseFile(fd_);
  fd_ = -1;
  locked_ = false;
}

FileLock::Result FileLock::Lock(bool exclusive) {
  int r;
  if (const int injected = InjectedFault(FaultOp::kLock, nullptr, nullptr, fd_)) {
    r = -1;
    errno = injected;
  } else {
    do {
      r = ::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (r != 0 && errno == EINTR);
  }
  if (r == 0) {
    locked_ = true;
    return kLocked;
  }
  return errno == EWOULDBLOCK ? kBusy : kUnsupported;
}

FileLock::Result FileLock::Take(int fd, bool exclusive) {
  Release();
  openError_ = 0;
  if (fd < 0) {
    openError_ = EBADF;
    return kNoFile;
  }
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) {
    openError_ = errno;
    return kNoFile;
  }
  const Result result = Lock(exclusive);
  if (result != kLocked) Release();
  return result;
}

FileLock::Result FileLock::Open(const char* path, bool exclusive) {
  Release();
  openError_ = 0;
  struct stat info {};
  if (path == nullptr) {
    openError_ = EINVAL;
    return kNoFile;
  }
  // One look-up of the directory for the examination and the open.
  const PathAt at(path);
  if (at.Error() != 0) {
    openError_ = at.Error();
    return kNoFile;
  }
  if (::fstatat(at.Directory(), at.Name(), &info, 0) != 0) {
    openError_ = errno;
    return kNoFile;
  }
  // Checked before the open, which on a device may act on it, and after:
  // a non-blocking open never waits for a FIFO's writer.
  if (!S_ISREG(info.st_mode)) return kNotRegular;
  if ((openError_ = InjectedFault(FaultOp::kOpen, path)) != 0) return kNoFile;
  do {
    fd_ = ::openat(at.Directory(), at.Name(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    openError_ = errno;
    return kNoFile;
  }
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    Release();
    return kNotRegular;
  }
  const Result result = Lock(exclusive);
  if (result == kBusy) Release();
  return result;
}

bool FileLock::IsNamedBy(const char* path) const {
  struct stat named {};
  struct stat held {};
  return fd_ >= 0 && path != nullptr && StatPath(path, &named) == 0 && ::fstat(fd_, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

}  // namespace kalshift::platform
