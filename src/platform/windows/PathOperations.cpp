// The Windows system calls of PathOperations.h (SystemPathOperations.h).
// A reparse point (a symbolic link or junction) counts as a link: it takes
// its name also when it leads nowhere.  New directories get the access the
// directory that holds them passes on; there is no mode.
#include "platform/SystemPathOperations.h"
#include "platform/windows/WindowsApi.h"

#include <direct.h>

#include <cerrno>
#include <climits>

#include "platform/windows/WindowsFiles.h"

namespace kalshift::platform {

PlatformPathKind SystemQueryPath(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PlatformPathKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PlatformPathKind::Directory : PlatformPathKind::Other;
  }
  // The attributes are those of the link: follow it.
  WindowsFileFacts facts;
  if (WindowsExamineName(path, &facts) != 0) return PlatformPathKind::Missing;
  return (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PlatformPathKind::Directory : PlatformPathKind::Other;
}

bool SystemNameTaken(const char* path) {
  // GetFileAttributesA does not follow a reparse point.
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int SystemChangeDirectory(const char* path) { return ::_chdir(path) == 0 ? 0 : errno; }

int SystemCurrentDirectory(char* buffer, size_t size) {
  if (size > static_cast<size_t>(INT_MAX)) size = static_cast<size_t>(INT_MAX);
  return ::_getcwd(buffer, static_cast<int>(size)) != nullptr ? 0 : errno;
}

int SystemMakeDirectory(const char* path) { return ::_mkdir(path) == 0 ? 0 : errno; }

}  // namespace kalshift::platform
