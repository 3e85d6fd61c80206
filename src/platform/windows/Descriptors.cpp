// Byte-wise reading of C run-time descriptors (files, pipes and the standard
// streams) on Windows.
#include "platform/Descriptors.h"
#include "platform/windows/WindowsApi.h"

#include <io.h>

#include <cerrno>

#include "platform/FaultSeam.h"

namespace kalshift::platform {

int PlatformReadByte(int fd, uint8_t* byte) {
  if (const int injected = InjectedFault(FaultOp::kRead, nullptr, nullptr, fd)) {
    errno = injected;
    return -1;
  }
  for (;;) {
    const int n = ::_read(fd, byte, 1);
    if (n == 1) return 1;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    return -1;
  }
}

}  // namespace kalshift::platform
