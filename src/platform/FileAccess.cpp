// The portable half of FileAccess.h: the argument checks and the fault seam;
// the system's half is declared in SystemFileAccess.h.
#include "platform/FileAccess.h"

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/SystemFileAccess.h"

namespace kalshift::platform {

namespace {

// The checks and the fault seam of a copy of access from `from` to `to` (a
// file, or the directory of one): 0 when the system's half goes on, else
// the error, with the step in `*failed`.
int CheckAccessCopy(const char* from, const char* to, AccessCopyStep* failed) {
  *failed = AccessCopyStep::kOpen;
  if (from == nullptr || to == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kAccessCopy, from, to)) {
    *failed = AccessCopyStep::kAccessList;
    return injected;
  }
  return 0;
}

}  // namespace

int PlatformCopyAccess(const char* from, const char* to, AccessCopyStep* failed) {
  AccessCopyStep unused = AccessCopyStep::kNone;
  if (failed == nullptr) failed = &unused;
  if (const int error = CheckAccessCopy(from, to, failed)) return error;
  return SystemCopyAccess(from, to, failed);
}

int PlatformProbeAccessCopy(const char* from, const char* directory, AccessCopyStep* failed) {
  AccessCopyStep unused = AccessCopyStep::kNone;
  if (failed == nullptr) failed = &unused;
  if (const int error = CheckAccessCopy(from, directory, failed)) return error;
  return SystemProbeAccessCopy(from, directory, failed);
}

}  // namespace kalshift::platform
