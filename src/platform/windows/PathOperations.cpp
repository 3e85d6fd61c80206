// Path queries and working-directory calls of the Windows platform layer.
// A reparse point (a symbolic link or junction) counts as a link: it takes
// its name also when it leads nowhere.  New directories get the access the
// directory that holds them passes on; there is no mode.
#include "platform/PathOperations.h"
#include "platform/windows/WindowsApi.h"

#include <direct.h>

#include <cerrno>
#include <climits>

#include "platform/windows/WindowsFiles.h"

namespace kalshift::platform {

PlatformPathKind PlatformQueryPath(const char* path) {
  if (path == nullptr) return PlatformPathKind::Missing;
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

bool PlatformNameTaken(const char* path) {
  // GetFileAttributesA does not follow a reparse point.
  return path != nullptr && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int PlatformChangeDirectory(const char* path) {
  if (path == nullptr) return EINVAL;
  return ::_chdir(path) == 0 ? 0 : errno;
}

int PlatformCurrentDirectory(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return EINVAL;
  if (size > static_cast<size_t>(INT_MAX)) size = static_cast<size_t>(INT_MAX);
  return ::_getcwd(buffer, static_cast<int>(size)) != nullptr ? 0 : errno;
}

int PlatformMakeDirectory(const char* path) {
  if (path == nullptr) return EINVAL;
  return ::_mkdir(path) == 0 ? 0 : errno;
}

}  // namespace kalshift::platform
