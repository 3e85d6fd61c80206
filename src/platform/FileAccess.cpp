// The portable half of FileAccess.h: the argument checks and the fault seam;
// the system's half is declared in SystemFileAccess.h.
#include "platform/FileAccess.h"

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/SystemFileAccess.h"

namespace kalshift::platform {

int PlatformCopyAccess(const char* from, const char* to, AccessCopyStep* failed) {
  AccessCopyStep unused = AccessCopyStep::kNone;
  if (failed == nullptr) failed = &unused;
  *failed = AccessCopyStep::kOpen;
  if (from == nullptr || to == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kAccessCopy, from, to)) {
    *failed = AccessCopyStep::kAccessList;
    return injected;
  }
  return SystemCopyAccess(from, to, failed);
}

int PlatformProbeAccessCopy(const char* from, const char* directory, AccessCopyStep* failed) {
  AccessCopyStep unused = AccessCopyStep::kNone;
  if (failed == nullptr) failed = &unused;
  *failed = AccessCopyStep::kOpen;
  if (from == nullptr || directory == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kAccessCopy, from, directory)) {
    *failed = AccessCopyStep::kAccessList;
    return injected;
  }
  return SystemProbeAccessCopy(from, directory, failed);
}

}  // namespace kalshift::platform
