#include "platform/PlatformReadFileHead.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/FaultSeam.h"
#include "platform/posix/PathAt.h"

namespace kalshift::platform {

int64_t PlatformReadFileHead(const char* path, void* buffer, uint32_t capacity) {
  if (path == nullptr || (buffer == nullptr && capacity > 0)) return -1;
  if (const int injected = InjectedFault(FaultOp::kOpen, path)) {
    errno = injected;
    return -1;
  }
  int fd = OpenPath(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (const int injected = InjectedFault(FaultOp::kRead, path, nullptr, fd)) {
    ::close(fd);
    errno = injected;
    return -1;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  uint32_t done = 0;
  int64_t result = 0;
  while (done < capacity) {
    ssize_t n = ::read(fd, bytes + done, capacity - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = -1;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  ::close(fd);
  return result < 0 ? -1 : static_cast<int64_t>(done);
}

}  // namespace kalshift::platform
