#include <sys/random.h>

#include <cerrno>

#include "platform/SystemRandom.h"

namespace kalshift::platform {

int SystemRandomBytes(unsigned char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    // Blocks only until the kernel's pool is first seeded, early at boot.
    ssize_t n = ::getrandom(bytes + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace kalshift::platform
