#include "platform/posix/PathAt.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace kalshift::platform {

PathAt::PathAt(const char* path) : name_(path) {
  if (path == nullptr) {
    error_ = EINVAL;
    return;
  }
  const size_t length = std::strlen(path);
  if (length < PATH_MAX) return;
  // Separators at the end stay with the last name ("dir/" asks for a
  // directory, as in the whole path).
  size_t end = length;
  while (end > 0 && path[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  // A single name of that length: the system gives its own answer.
  if (start == 0) return;
  size_t directoryLength = start - 1;
  if (directoryLength == 0) directoryLength = 1;  // the root
  if (directoryLength >= PATH_MAX) {
    error_ = ENAMETOOLONG;
    return;
  }
  char directory[PATH_MAX];
  std::memcpy(directory, path, directoryLength);
  directory[directoryLength] = '\0';
  // O_PATH needs no read access to the directory, only the search access
  // that a lookup through the whole path needs too.
  int fd;
  do {
    fd = ::open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  directory_ = fd;
  name_ = path + start;
}

PathAt::~PathAt() {
  if (directory_ < 0) return;
  // The caller's call has set errno by now: closing a descriptor that was
  // only looked through must not change it.
  const int saved = errno;
  ::close(directory_);
  errno = saved;
}

int OpenPath(const char* path, int flags, mode_t mode) {
  return AtPath(path, [flags, mode](int directory, const char* name) {
    int fd;
    do {
      fd = ::openat(directory, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
  });
}

int StatPath(const char* path, struct stat* info, int flags) {
  return AtPath(path,
                [info, flags](int directory, const char* name) { return ::fstatat(directory, name, info, flags); });
}

int UnlinkPath(const char* path) {
  return AtPath(path, [](int directory, const char* name) { return ::unlinkat(directory, name, 0); });
}

}  // namespace kalshift::platform
