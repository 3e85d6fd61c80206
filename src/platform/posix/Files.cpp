// The POSIX system calls of the file layer (SystemFiles.h): paths of any
// length through PathAt, descriptors closed on exec, pread and pwrite,
// fsync, and renames that never replace through renameat2, or by hard link
// and unlink where the file system cannot do that.
#include "platform/Files.h"
#include "platform/SystemFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/PathAt.h"

namespace kalshift::platform {

namespace {

int OpenRetrying(const char* path, int flags, mode_t mode) { return OpenPath(path, flags | O_CLOEXEC, mode); }

int SyncDescriptor(int fd) {
  if (::fsync(fd) == 0) return 0;
  return errno;
}

// The result of a pread or pwrite piece, repeated when interrupted.
template <typename Call>
int64_t Piece(int* error, Call call) {
  for (;;) {
    const ssize_t n = call();
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    *error = errno;
    return -1;
  }
}

}  // namespace

void SystemNoteError(int) {}

int SystemOpenFile(const char* path, bool writable, int* error) {
  int fd = OpenRetrying(path, writable ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    *error = EISDIR;
    return -1;
  }
  return fd;
}

int SystemCreateExclusive(const char* path, uint32_t mode, int* error) {
  int fd = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL, static_cast<mode_t>(mode & 07777));
  if (fd < 0) *error = errno;
  return fd;
}

int SystemCloseFile(int fd) {
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  if (::close(fd) == 0) return 0;
  const int error = errno;
  NoteLastError(error);
  return error == EINTR ? 0 : error;
}

int SystemDuplicateFile(int fd, int* error) {
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) *error = errno;
  return duplicate;
}

intptr_t SystemTransferTarget(int fd) { return fd; }

int64_t SystemReadPiece(intptr_t target, unsigned char* bytes, uint64_t size, uint64_t offset, int* error) {
  return Piece(error, [&] {
    return ::pread(static_cast<int>(target), bytes, static_cast<size_t>(size), static_cast<off_t>(offset));
  });
}

int64_t SystemWritePiece(intptr_t target, const unsigned char* bytes, uint64_t size, uint64_t offset, int* error) {
  return Piece(error, [&] {
    return ::pwrite(static_cast<int>(target), bytes, static_cast<size_t>(size), static_cast<off_t>(offset));
  });
}

int SystemFlushFile(int fd) { return SyncDescriptor(fd); }

int64_t SystemFileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int SystemSyncFile(const char* path) {
  int fd = OpenRetrying(path, O_RDONLY, 0);
  if (fd < 0) return errno;
  int result = SyncDescriptor(fd);
  ::close(fd);
  return result;
}

int SystemRemoveFile(const char* path) { return UnlinkPath(path) == 0 ? 0 : errno; }

namespace {

// rename, or renameat2 with `flags`, for paths of any length.
int RenameAt(const char* from, const char* to, unsigned int flags) {
  return AtPaths(from, to, [flags](int fromDirectory, const char* fromName, int toDirectory, const char* toName) {
    return flags == 0 ? ::renameat(fromDirectory, fromName, toDirectory, toName)
                      : ::renameat2(fromDirectory, fromName, toDirectory, toName, flags);
  });
}

}  // namespace

int SystemRenameByLink(const char* from, const char* to) {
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
  return renamed == 0 ? 0 : errno;
}

int SystemRename(const char* from, const char* to, bool replace) {
  if (replace) return RenameAt(from, to, 0) == 0 ? 0 : errno;
  if (RenameAt(from, to, RENAME_NOREPLACE) == 0) return 0;
  const int e = errno;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  return SystemRenameByLink(from, to);
}

bool SystemSameDirectory(const char* a, const char* b) {
  // The names up to their last separators compared.  A bare name ("x") and
  // a name in the root ("/y") both have nothing before theirs and count as
  // one directory: a rename between them flushes only the target's (Windows
  // compares DirectoryOf and flushes both).
  const char* sa = std::strrchr(a, '/');
  const char* sb = std::strrchr(b, '/');
  size_t la = sa == nullptr ? 0 : static_cast<size_t>(sa - a);
  size_t lb = sb == nullptr ? 0 : static_cast<size_t>(sb - b);
  return la == lb && std::strncmp(a, b, la) == 0;
}

int SystemFlushDirectory(const char* directory) {
  int fd = OpenRetrying(directory, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return errno;
  int result = SyncDescriptor(fd);
  ::close(fd);
  // Some file systems cannot flush a directory; the rename itself stands.
  if (result == EINVAL || result == EROFS || result == ENOTSUP) result = 0;
  return result;
}

bool PlatformReplacesOpenFiles() { return true; }

}  // namespace kalshift::platform
