// The portable half of FileLock: the argument checks, the fault seam and
// the object's state; the system's half is declared in SystemFileLock.h.
#include "platform/FileLock.h"

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/Files.h"
#include "platform/SystemFileLock.h"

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
  if (fd_ >= 0 && locked_) SystemUnlockFile(fd_);
  // Only a lock: closing loses no data.
  if (fd_ >= 0) (void)PlatformCloseFile(fd_);
  fd_ = -1;
  locked_ = false;
}

FileLock::Result FileLock::Lock(bool exclusive) {
  Result result;
  if (const int injected = InjectedFault(FaultOp::kLock, nullptr, nullptr, fd_)) {
    errno = injected;
    // A refusal injected as "would block" stands for a lock held elsewhere.
    result = injected == EWOULDBLOCK || injected == EAGAIN ? kBusy : kUnsupported;
  } else {
    result = SystemLockFile(fd_, exclusive);
  }
  if (result == kLocked) locked_ = true;
  return result;
}

FileLock::Result FileLock::Take(int fd, bool exclusive) {
  Release();
  openError_ = 0;
  if (fd < 0) {
    openError_ = EBADF;
    return kNoFile;
  }
  fd_ = SystemDuplicateForLock(fd);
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
  if (path == nullptr) {
    openError_ = EINVAL;
    return kNoFile;
  }
  const Result opened = SystemOpenForLock(path, &fd_, &openError_);
  if (opened != kLocked) return opened;
  const Result result = Lock(exclusive);
  if (result == kBusy) Release();
  return result;
}

bool FileLock::IsNamedBy(const char* path) const {
  return fd_ >= 0 && path != nullptr && SystemNamesOpenFile(path, fd_);
}

}  // namespace kalshift::platform
