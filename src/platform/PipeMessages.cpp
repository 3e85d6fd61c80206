// The portable half of PipeMessages.h: the loops that move whole buffers.
// The system's half is declared in SystemPipeMessages.h; waiting on several
// pipes is the system's alone.
#include "platform/PipeMessages.h"

#include <cerrno>

#include "platform/SystemPipeMessages.h"

namespace kalshift::platform {

int PlatformWriteAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    int error = 0;
    const int64_t n = SystemPipeWrite(fd, p, length, &error);
    if (n < 0) {
      if (error == EINTR) continue;
      return error;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

int PlatformReadAll(int fd, void* data, size_t length) {
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < length) {
    int error = 0;
    const int64_t n = SystemPipeRead(fd, p + done, length - done, &error);
    if (n < 0) {
      if (error == EINTR) continue;
      return -1;
    }
    if (n == 0) return done == 0 ? 0 : -1;
    done += static_cast<size_t>(n);
  }
  return 1;
}

}  // namespace kalshift::platform
