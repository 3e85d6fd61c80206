// The POSIX system calls of PathOperations.h (SystemPathOperations.h), for
// paths of any length through PathAt.
#include "platform/SystemPathOperations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/PathAt.h"

namespace kalshift::platform {

// Links are followed, so a link to a directory counts as Directory. A lookup that fails for
// whatever reason, a dangling link or a denied search included, counts as Missing.
PlatformPathKind SystemQueryPath(const char* path) {
  struct stat st;
  if (StatPath(path, &st) != 0) return PlatformPathKind::Missing;
  return S_ISDIR(st.st_mode) ? PlatformPathKind::Directory : PlatformPathKind::Other;
}

// The link itself is examined, so a dangling link still takes its name.
bool SystemNameTaken(const char* path) {
  struct stat st;
  return StatPath(path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int SystemChangeDirectory(const char* path) { return ::chdir(path) == 0 ? 0 : errno; }

int SystemCurrentDirectory(char* buffer, size_t size) { return ::getcwd(buffer, size) != nullptr ? 0 : errno; }

// The umask takes its bits off 0777, and a name that exists already gives EEXIST.
int SystemMakeDirectory(const char* path) {
  const int made = AtPath(path, [](int directory, const char* name) { return ::mkdirat(directory, name, 0777); });
  return made == 0 ? 0 : errno;
}

}  // namespace kalshift::platform
