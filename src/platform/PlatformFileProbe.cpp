// The portable half of PlatformFileProbe.h: the argument check and the fault
// seam; the system's half is declared in SystemFileProbe.h.
#include "platform/PlatformFileProbe.h"

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/SystemFileProbe.h"

namespace kalshift::platform {

bool PlatformCanOpenForReading(const char* path) {
  if (path == nullptr) return false;
  if (const int injected = InjectedFault(FaultOp::kOpen, path)) {
    errno = injected;
    return false;
  }
  return SystemCanOpenForReading(path);
}

}  // namespace kalshift::platform
