#include "platform/FileKind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/posix/PathAt.h"

namespace kalshift::platform {

int PlatformExamineFile(const char* path, PlatformFileFacts* facts) {
  if (path == nullptr || facts == nullptr) return EINVAL;
  struct stat name {};
  if (StatPath(path, &name, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  struct stat file = name;
  if (S_ISLNK(name.st_mode) && StatPath(path, &file) != 0) return errno;
  facts->isSymbolicLink = S_ISLNK(name.st_mode);
  facts->hardLinks = static_cast<uint64_t>(file.st_nlink);
  facts->type = S_ISREG(file.st_mode)   ? PlatformFileType::kRegular
                : S_ISDIR(file.st_mode) ? PlatformFileType::kDirectory
                                        : PlatformFileType::kOther;
  return 0;
}

int PlatformExamineOpenFile(int fd, PlatformOpenFileFacts* facts) {
  if (facts == nullptr) return EINVAL;
  struct stat file {};
  if (::fstat(fd, &file) != 0) return errno;
  facts->hardLinks = static_cast<uint64_t>(file.st_nlink);
  facts->ownedByProcessUser = file.st_uid == ::geteuid();
  facts->secondsSinceChange = static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(file.st_mtime);
  return 0;
}

namespace {

// The absolute path, links resolved, under which the system knows the file
// open under `fd` (/proc/self/fd); 0 or the system error number.
int PathOfOpenFile(int fd, std::string& out) {
  char link[48];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target);
  if (n < 0) return errno;
  if (static_cast<size_t>(n) == sizeof target || target[0] != '/') return ENAMETOOLONG;
  out.assign(target, static_cast<size_t>(n));
  return 0;
}

}  // namespace

int PlatformResolvedPath(const char* path, std::string& out) {
  if (path == nullptr) return EINVAL;
  // With a null buffer the system allocates one of the length needed.
  char* resolved = ::realpath(path, nullptr);
  if (resolved != nullptr) {
    out = resolved;
    std::free(resolved);
    return 0;
  }
  if (errno != ENAMETOOLONG) return errno;
  // A relative path within the limit whose absolute form is over it: the
  // file it leads to is opened (links followed as above) and asked for its
  // own path, which is within the limit unless that file's is not.
  const int fd = OpenPath(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = PathOfOpenFile(fd, out);
  ::close(fd);
  return error;
}

}  // namespace kalshift::platform
