// Whole-file locks on Windows, with LockFileEx.  Windows locks are
// mandatory for the byte range they cover, so the lock covers one byte far
// past the end of any real file (offset 2^62): it excludes the other locks,
// and reads and writes through other handles go on as under an advisory
// POSIX lock.  Locks belong to one open of the file (its handle and the
// duplicates of that handle), so two opens of one file exclude each other
// also within one process.  Release unlocks before it closes, since a
// duplicated handle would otherwise keep the lock while the original stays
// open.
#include "platform/FileLock.h"

#include "platform/windows/WindowsApi.h"

#include <io.h>

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/Files.h"
#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsFiles.h"

namespace kalshift::platform {

namespace {

constexpr uint64_t kLockOffset = uint64_t{1} << 62;

OVERLAPPED LockPosition() {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kLockOffset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(kLockOffset >> 32);
  return at;
}

}  // namespace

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
  if (fd_ >= 0 && locked_) {
    HANDLE handle = static_cast<HANDLE>(WindowsHandleOf(fd_));
    OVERLAPPED at = LockPosition();
    if (handle != INVALID_HANDLE_VALUE) (void)UnlockFileEx(handle, 0, 1, 0, &at);
  }
  // Only a lock: closing loses no data.
  if (fd_ >= 0) (void)PlatformCloseFile(fd_);
  fd_ = -1;
  locked_ = false;
}

FileLock::Result FileLock::Lock(bool exclusive) {
  DWORD code = NO_ERROR;
  if (const int injected = InjectedFault(FaultOp::kLock, nullptr, nullptr, fd_)) {
    errno = injected;
    // A refusal injected as "would block" stands for a lock held elsewhere.
    code = injected == EWOULDBLOCK || injected == EAGAIN ? ERROR_LOCK_VIOLATION : ERROR_NOT_SUPPORTED;
  } else {
    HANDLE handle = static_cast<HANDLE>(WindowsHandleOf(fd_));
    OVERLAPPED at = LockPosition();
    if (handle == INVALID_HANDLE_VALUE) {
      code = ERROR_INVALID_HANDLE;
    } else if (!LockFileEx(handle, (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                           &at)) {
      code = GetLastError();
      errno = ErrnoFromWindowsError(code);
    }
  }
  if (code == NO_ERROR) {
    locked_ = true;
    return kLocked;
  }
  return code == ERROR_LOCK_VIOLATION ? kBusy : kUnsupported;
}

FileLock::Result FileLock::Take(int fd, bool exclusive) {
  Release();
  openError_ = 0;
  if (fd < 0) {
    openError_ = EBADF;
    return kNoFile;
  }
  // A descriptor of this object's own, over a duplicate of the handle.
  fd_ = ::_dup(fd);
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
  WindowsFileFacts facts;
  // Examined through a handle opened for no access before the real open,
  // which on a device may act on it, and after.
  if ((openError_ = WindowsExamineName(path, &facts)) != 0) return kNoFile;
  if (!facts.disk || (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kNotRegular;
  if ((openError_ = InjectedFault(FaultOp::kOpen, path)) != 0) return kNoFile;
  HANDLE handle = CreateFileA(path, GENERIC_READ, kWindowsShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    openError_ = LastWindowsErrno();
    return kNoFile;
  }
  fd_ = WindowsAdoptHandle(handle, false);
  if (fd_ < 0) {
    openError_ = errno != 0 ? errno : EMFILE;
    return kNoFile;
  }
  if (WindowsExamineDescriptor(fd_, &facts) != 0 || !facts.disk ||
      (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Release();
    return kNotRegular;
  }
  const Result result = Lock(exclusive);
  if (result == kBusy) Release();
  return result;
}

bool FileLock::IsNamedBy(const char* path) const {
  WindowsFileFacts named;
  WindowsFileFacts held;
  return fd_ >= 0 && path != nullptr && WindowsExamineName(path, &named) == 0 &&
         WindowsExamineDescriptor(fd_, &held) == 0 && named.disk && held.disk && named.volume == held.volume &&
         named.index == held.index;
}

}  // namespace kalshift::platform
