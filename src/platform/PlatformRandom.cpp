// The portable half of PlatformRandom.h: the argument check and the fault
// seam; the system's half is declared in SystemRandom.h.
#include "platform/PlatformRandom.h"

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/SystemRandom.h"

namespace kalshift::platform {

int PlatformRandomBytes(void* buffer, size_t count) {
  if (buffer == nullptr && count > 0) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kRandom, nullptr, nullptr, -1, count)) return injected;
  return SystemRandomBytes(static_cast<unsigned char*>(buffer), count);
}

}  // namespace kalshift::platform
