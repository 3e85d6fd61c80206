// The system's half of FileAccess.h, used by FileAccess.cpp alone:
// posix/FileAccess.cpp and windows/FileAccess.cpp define it with the system
// calls only.  FileAccess.cpp has checked the paths (not null), set *failed
// to kOpen and asked the fault seam before either runs.
#pragma once

#include "platform/FileAccess.h"

namespace kalshift::platform {

// What PlatformCopyAccess does past those checks: 0, or an errno value with
// the step that failed in *failed (never null).
[[nodiscard]] int SystemCopyAccess(const char* from, const char* to, AccessCopyStep* failed);
// What PlatformProbeAccessCopy does past the same checks: 0, or an errno
// value with the step in *failed (never null).
[[nodiscard]] int SystemProbeAccessCopy(const char* from, const char* directory, AccessCopyStep* failed);

}  // namespace kalshift::platform
