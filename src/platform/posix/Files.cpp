#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FaultSeam.h"
#include "platform/posix/PathAt.h"

namespace kalshift::platform {

namespace {

thread_local int lastError = 0;

int Fail() {
  lastError = errno;
  return kPlatformNoFile;
}

// Largest single transfer asked of the kernel; the loops continue after it.
constexpr uint64_t kMaxChunk = uint64_t{1} << 30;
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

int OpenRetrying(const char* path, int flags, mode_t mode) { return OpenPath(path, flags | O_CLOEXEC, mode); }

int SyncDescriptor(int fd) {
  if (::fsync(fd) == 0) return 0;
  return errno;
}

// Flushes the directory entry list of the directory that holds `path`.
int SyncParentDirectory(const char* path) {
  const char* slash = std::strrchr(path, '/');
  char dir[4096];
  if (slash == nullptr) {
    std::strcpy(dir, ".");
  } else if (slash == path) {
    std::strcpy(dir, "/");
  } else {
    size_t n = static_cast<size_t>(slash - path);
    if (n >= sizeof(dir)) return ENAMETOOLONG;
    std::memcpy(dir, path, n);
    dir[n] = '\0';
  }
  if (const int injected = InjectedFault(FaultOp::kDirectorySync, dir)) return injected;
  int fd = OpenRetrying(dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return errno;
  int result = SyncDescriptor(fd);
  ::close(fd);
  // Some file systems cannot flush a directory; the rename itself stands.
  if (result == EINVAL || result == EROFS || result == ENOTSUP) result = 0;
  return result;
}

bool SameParent(const char* a, const char* b) {
  const char* sa = std::strrchr(a, '/');
  const char* sb = std::strrchr(b, '/');
  size_t la = sa == nullptr ? 0 : static_cast<size_t>(sa - a);
  size_t lb = sb == nullptr ? 0 : static_cast<size_t>(sb - b);
  return la == lb && std::strncmp(a, b, la) == 0;
}

}  // namespace

int PlatformLastError() { return lastError; }

void PlatformResetLastError() { lastError = 0; }

int PlatformOpenFile(const char* path, bool writable) {
  if (path == nullptr) {
    lastError = EINVAL;
    return kPlatformNoFile;
  }
  if (const int injected = InjectedFault(FaultOp::kOpen, path)) {
    lastError = injected;
    return kPlatformNoFile;
  }
  int fd = OpenRetrying(path, writable ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) return Fail();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    lastError = e;
    return kPlatformNoFile;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    lastError = EISDIR;
    return kPlatformNoFile;
  }
  return fd;
}

int PlatformCreateExclusive(const char* path, uint32_t mode) {
  if (path == nullptr) {
    lastError = EINVAL;
    return kPlatformNoFile;
  }
  if (const int injected = InjectedFault(FaultOp::kCreate, path)) {
    lastError = injected;
    return kPlatformNoFile;
  }
  int fd = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL, static_cast<mode_t>(mode & 07777));
  return fd < 0 ? Fail() : fd;
}

int PlatformCloseFile(int fd) {
  if (fd < 0) return EBADF;
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  if (::close(fd) == 0) return 0;
  lastError = errno;
  return errno == EINTR ? 0 : lastError;
}

namespace {

// The positioned transfer loop shared by reads and writes: issues `call`
// for what remains until all is done, a call fails or moves nothing.
template <typename Bytes, typename Call>
uint64_t TransferAt(int fd, Bytes* bytes, uint64_t count, uint64_t offset, Call call) {
  if (fd < 0 || bytes == nullptr) return 0;
  uint64_t done = 0;
  while (done < count) {
    uint64_t at = offset + done;
    if (at < offset || at > kMaxOffset) break;
    uint64_t chunk = count - done;
    if (chunk > kMaxChunk) chunk = kMaxChunk;
    ssize_t n = call(fd, bytes + done, static_cast<size_t>(chunk), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return done;
}

}  // namespace

uint64_t PlatformReadAt(int fd, void* buffer, uint64_t count, uint64_t offset) {
  if (const int injected = InjectedFault(FaultOp::kRead, nullptr, nullptr, fd)) {
    lastError = injected;
    return 0;
  }
  return TransferAt(fd, static_cast<unsigned char*>(buffer), count, offset, ::pread);
}

uint64_t PlatformWriteAt(int fd, const void* buffer, uint64_t count, uint64_t offset) {
  if (const int injected = InjectedFault(FaultOp::kWrite, nullptr, nullptr, fd)) {
    lastError = injected;
    return 0;
  }
  return TransferAt(fd, static_cast<const unsigned char*>(buffer), count, offset, ::pwrite);
}

int PlatformFlushFile(int fd) {
  if (fd < 0) return EBADF;
  if (const int injected = InjectedFault(FaultOp::kFileSync, nullptr, nullptr, fd)) return lastError = injected;
  int result = SyncDescriptor(fd);
  if (result != 0) lastError = result;
  return result;
}

int64_t PlatformFileSize(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int PlatformSyncFile(const char* path) {
  if (path == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kFileSync, path)) return lastError = injected;
  int fd = OpenRetrying(path, O_RDONLY, 0);
  if (fd < 0) return lastError = errno;
  int result = SyncDescriptor(fd);
  ::close(fd);
  if (result != 0) lastError = result;
  return result;
}

int PlatformRemoveFile(const char* path) {
  if (path == nullptr) return EINVAL;
  if (UnlinkPath(path) == 0) return 0;
  return lastError = errno;
}

namespace {

int RenameByLink(const char* from, const char* to) {
  const int renamed =
      AtPaths(from, to, [](int fromDirectory, const char* fromName, int toDirectory, const char* toName) {
        // The link fails with EEXIST when `to` exists, so no file is ever
        // replaced.
        if (::linkat(fromDirectory, fromName, toDirectory, toName, 0) != 0) return -1;
        if (::unlinkat(fromDirectory, fromName, 0) != 0) {
          const int e = errno;
          ::unlinkat(toDirectory, toName, 0);  // undo: both names lead to the same file
          errno = e;
          return -1;
        }
        return 0;
      });
  if (renamed == 0) return 0;
  return lastError = errno;
}

// rename, or renameat2 with `flags`, for paths of any length.
int RenameAt(const char* from, const char* to, unsigned int flags) {
  return AtPaths(from, to, [flags](int fromDirectory, const char* fromName, int toDirectory, const char* toName) {
    return flags == 0 ? ::renameat(fromDirectory, fromName, toDirectory, toName)
                      : ::renameat2(fromDirectory, fromName, toDirectory, toName, flags);
  });
}

}  // namespace

int PlatformRenameByLink(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kRename, from, to)) return lastError = injected;
  return RenameByLink(from, to);
}

int PlatformRename(const char* from, const char* to, bool replace, bool writeThrough) {
  if (from == nullptr || to == nullptr) return EINVAL;
  if (writeThrough) {
    int r = PlatformSyncFile(from);
    if (r != 0) return r;
  }
  if (const int injected = InjectedFault(FaultOp::kRename, from, to)) return lastError = injected;
  if (replace) {
    if (RenameAt(from, to, 0) != 0) return lastError = errno;
  } else if (RenameAt(from, to, RENAME_NOREPLACE) != 0) {
    int e = errno;
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return lastError = e;
    int r = RenameByLink(from, to);
    if (r != 0) return r;
  }
  if (writeThrough) {
    int r = SyncParentDirectory(to);
    if (r == 0 && !SameParent(from, to)) r = SyncParentDirectory(from);
    if (r != 0) return lastError = r;
  }
  return 0;
}

bool PlatformReplacesOpenFiles() { return true; }

int PlatformDuplicateFile(int fd) {
  // A reader's own handle on a file held open: it fails as an open would.
  if (const int injected = InjectedFault(FaultOp::kOpen, nullptr, nullptr, fd)) {
    lastError = injected;
    return kPlatformNoFile;
  }
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return duplicate < 0 ? Fail() : duplicate;
}

}  // namespace kalshift::platform
