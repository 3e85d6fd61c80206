// The Windows system calls of PathOperations.h (SystemPathOperations.h).
// A reparse point (a symbolic link or junction) counts as a link: it takes
// its name also when it leads nowhere.  New directories get the access the
// directory that holds them passes on; there is no mode.
#include "platform/SystemPathOperations.h"
#include "platform/windows/WindowsApi.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsFiles.h"
#include "platform/windows/WindowsPathCalls.h"
#include "platform/windows/WindowsPaths.h"

namespace kalshift::platform {

PlatformPathKind SystemQueryPath(const char* path) {
  const DWORD attributes = Utf8GetFileAttributes(path);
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
  return Utf8GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

int SystemChangeDirectory(const char* path) { return Utf8SetCurrentDirectory(path) ? 0 : LastWindowsErrno(); }

int SystemCurrentDirectory(char* buffer, size_t size) {
  std::string current;
  if (const int error = WindowsCurrentDirectory(&current)) return error;
  if (current.size() >= size) return ERANGE;
  std::memcpy(buffer, current.c_str(), current.size() + 1);
  return 0;
}

int SystemMakeDirectory(const char* path) { return Utf8CreateDirectory(path) ? 0 : LastWindowsErrno(); }

}  // namespace kalshift::platform
