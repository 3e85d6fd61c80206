// The system's half of FileLock, used by FileLock.cpp alone: posix/FileLock.cpp
// and windows/FileLock.cpp define these with the system calls only.
// FileLock.cpp has checked the arguments (descriptors not negative, paths
// not null) and asked the fault seam for the lock before any of them runs.
#pragma once

#include "platform/FileLock.h"

namespace kalshift::platform {

// A descriptor of the lock's own over the same open file as `fd`, or -1
// with errno set.
[[nodiscard]] int SystemDuplicateForLock(int fd);
// Opens the regular file `path` read-only, examined before the open (which
// on a device may act on it, so a FIFO or device is never opened; the fault
// seam's open is asked here, between the two) and after.  kLocked: *fd holds
// it.  kNotRegular or kNoFile (with the error number in *error): nothing held.
[[nodiscard]] FileLock::Result SystemOpenForLock(const char* path, int* fd, int* error);
// Locks the open file `fd` without waiting: kLocked, kBusy (a lock that
// excludes this one is held elsewhere) or kUnsupported, with errno set.
[[nodiscard]] FileLock::Result SystemLockFile(int fd, bool exclusive);
// Undoes what SystemLockFile took, before `fd` is closed.
void SystemUnlockFile(int fd);
// `path` names the file open under `fd` (the same device and inode).
[[nodiscard]] bool SystemNamesOpenFile(const char* path, int fd);

}  // namespace kalshift::platform
