#include "platform/PlatformRandom.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/FaultSeam.h"

namespace kalshift::platform {

int PlatformRandomBytes(void* buffer, size_t count) {
  if (buffer == nullptr && count > 0) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kRandom, nullptr, nullptr, -1, count)) return injected;
  auto* bytes = static_cast<unsigned char*>(buffer);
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
