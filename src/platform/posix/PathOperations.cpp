#include "platform/PathOperations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/PathAt.h"

namespace kalshift::platform {

PlatformPathKind PlatformQueryPath(const char* path) {
  struct stat st;
  if (path == nullptr || StatPath(path, &st) != 0) return PlatformPathKind::Missing;
  return S_ISDIR(st.st_mode) ? PlatformPathKind::Directory : PlatformPathKind::Other;
}

bool PlatformNameTaken(const char* path) {
  struct stat st;
  return path != nullptr && StatPath(path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int PlatformChangeDirectory(const char* path) {
  if (path == nullptr) return EINVAL;
  return ::chdir(path) == 0 ? 0 : errno;
}

int PlatformCurrentDirectory(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return EINVAL;
  return ::getcwd(buffer, size) != nullptr ? 0 : errno;
}

int PlatformMakeDirectory(const char* path) {
  if (path == nullptr) return EINVAL;
  const int made = AtPath(path, [](int directory, const char* name) { return ::mkdirat(directory, name, 0777); });
  return made == 0 ? 0 : errno;
}

}  // namespace kalshift::platform
