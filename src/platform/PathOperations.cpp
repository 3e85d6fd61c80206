// The portable half of the calls of PathOperations.h: the checks of their
// arguments.  The system calls are those of SystemPathOperations.h.
#include "platform/PathOperations.h"

#include <cerrno>

#include "platform/SystemPathOperations.h"

namespace kalshift::platform {

PlatformPathKind PlatformQueryPath(const char* path) {
  if (path == nullptr) return PlatformPathKind::Missing;
  return SystemQueryPath(path);
}

bool PlatformNameTaken(const char* path) { return path != nullptr && SystemNameTaken(path); }

int PlatformChangeDirectory(const char* path) {
  if (path == nullptr) return EINVAL;
  return SystemChangeDirectory(path);
}

int PlatformCurrentDirectory(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return EINVAL;
  return SystemCurrentDirectory(buffer, size);
}

int PlatformMakeDirectory(const char* path) {
  if (path == nullptr) return EINVAL;
  return SystemMakeDirectory(path);
}

}  // namespace kalshift::platform
