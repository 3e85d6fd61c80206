#include "platform/PlatformFileProbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/posix/PathAt.h"

namespace kalshift::platform {

bool PlatformCanOpenForReading(const char* path) {
  if (path == nullptr) return false;
  if (const int injected = InjectedFault(FaultOp::kOpen, path)) {
    errno = injected;
    return false;
  }
  int fd = OpenPath(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace kalshift::platform
