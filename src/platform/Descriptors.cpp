// The portable half of PlatformReadByte and PlatformReadSome: the checks of
// the arguments, the question to the fault seam and the repetition after an
// interruption.  The system call is that of
// SystemDescriptors.h.
#include "platform/Descriptors.h"

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/SystemDescriptors.h"

namespace kalshift::platform {

int PlatformReadByte(int fd, uint8_t* byte) {
  if (const int injected = InjectedFault(FaultOp::kRead, nullptr, nullptr, fd)) {
    errno = injected;
    return -1;
  }
  for (;;) {
    const int n = SystemReadOneByte(fd, byte);
    if (n == 1) return 1;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    return -1;
  }
}

int64_t PlatformReadSome(int fd, void* buffer, uint32_t count) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (buffer == nullptr || count == 0) {
    errno = EINVAL;
    return -1;
  }
  if (const int injected = InjectedFault(FaultOp::kRead, nullptr, nullptr, fd)) {
    errno = injected;
    return -1;
  }
  if (count > kMaxReadPiece) count = kMaxReadPiece;
  for (;;) {
    const int64_t n = SystemReadSome(fd, buffer, count);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return -1;
  }
}

}  // namespace kalshift::platform
