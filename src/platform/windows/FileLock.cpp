// Whole-file locks on Windows, with LockFileEx.  Windows locks are
// mandatory for the byte range they cover, so the lock covers one byte far
// past the end of any real file (offset 2^62): it excludes the other locks,
// and reads and writes through other handles go on as under an advisory
// POSIX lock.  Locks belong to one open of the file (its handle and the
// duplicates of that handle), so two opens of one file exclude each other
// also within one process.  Release unlocks before it closes, since a
// duplicated handle would otherwise keep the lock while the original stays
// open.
#include "platform/windows/WindowsApi.h"

#include <io.h>

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/Files.h"
#include "platform/SystemFileLock.h"
#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsPathCalls.h"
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

int SystemDuplicateForLock(int fd) {
  // A descriptor of the lock's own, over a duplicate of the handle.
  return ::_dup(fd);
}

FileLock::Result SystemOpenForLock(const char* path, int* fd, int* error) {
  WindowsFileFacts facts;
  // Examined through a handle opened for no access before the real open,
  // which on a device may act on it, and after.
  if ((*error = WindowsExamineName(path, &facts)) != 0) return FileLock::kNoFile;
  if (!facts.disk || (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileLock::kNotRegular;
  if ((*error = InjectedFault(FaultOp::kOpen, path)) != 0) return FileLock::kNoFile;
  HANDLE handle =
      Utf8CreateFile(path, GENERIC_READ, kWindowsShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = LastWindowsErrno();
    return FileLock::kNoFile;
  }
  *fd = WindowsAdoptHandle(handle, false);
  if (*fd < 0) {
    *error = errno != 0 ? errno : EMFILE;
    return FileLock::kNoFile;
  }
  if (WindowsExamineDescriptor(*fd, &facts) != 0 || !facts.disk || (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // Not locked yet, so only closed: a lock loses no data.
    (void)PlatformCloseFile(*fd);
    *fd = -1;
    return FileLock::kNotRegular;
  }
  return FileLock::kLocked;
}

FileLock::Result SystemLockFile(int fd, bool exclusive) {
  DWORD code = NO_ERROR;
  HANDLE handle = static_cast<HANDLE>(WindowsHandleOf(fd));
  OVERLAPPED at = LockPosition();
  if (handle == INVALID_HANDLE_VALUE) {
    code = ERROR_INVALID_HANDLE;
  } else if (!LockFileEx(handle, (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    code = GetLastError();
    errno = ErrnoFromWindowsError(code);
  }
  if (code == NO_ERROR) return FileLock::kLocked;
  return code == ERROR_LOCK_VIOLATION ? FileLock::kBusy : FileLock::kUnsupported;
}

void SystemUnlockFile(int fd) {
  HANDLE handle = static_cast<HANDLE>(WindowsHandleOf(fd));
  OVERLAPPED at = LockPosition();
  if (handle != INVALID_HANDLE_VALUE) (void)UnlockFileEx(handle, 0, 1, 0, &at);
}

bool SystemNamesOpenFile(const char* path, int fd) {
  WindowsFileFacts named;
  WindowsFileFacts held;
  return WindowsExamineName(path, &named) == 0 && WindowsExamineDescriptor(fd, &held) == 0 && named.disk && held.disk &&
         named.volume == held.volume && named.index == held.index;
}

}  // namespace kalshift::platform
