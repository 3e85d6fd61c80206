#include "platform/Descriptors.h"

#include <cerrno>
#include <unistd.h>

#include "platform/FaultSeam.h"

namespace kalshift::platform {

int PlatformReadByte(int fd, uint8_t* byte) {
  if (const int injected = InjectedFault(FaultOp::kRead, nullptr, nullptr, fd)) {
    errno = injected;
    return -1;
  }
  for (;;) {
    ssize_t n = ::read(fd, byte, 1);
    if (n == 1) return 1;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    return -1;
  }
}

}  // namespace kalshift::platform
