// The portable half of PlatformReadFileHead.h: the argument checks and the
// fault seam; the system's half is declared in SystemReadFileHead.h.
#include "platform/PlatformReadFileHead.h"

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/SystemReadFileHead.h"

namespace kalshift::platform {

int64_t PlatformReadFileHead(const char* path, void* buffer, uint32_t capacity) {
  if (path == nullptr || (buffer == nullptr && capacity > 0)) return -1;
  if (const int injected = InjectedFault(FaultOp::kOpen, path)) {
    errno = injected;
    return -1;
  }
  const int fd = SystemOpenFileHead(path);
  if (fd < 0) return -1;
  if (const int injected = InjectedFault(FaultOp::kRead, path, nullptr, fd)) {
    SystemCloseFileHead(fd);
    errno = injected;
    return -1;
  }
  return SystemReadFileHead(fd, static_cast<unsigned char*>(buffer), capacity);
}

}  // namespace kalshift::platform
