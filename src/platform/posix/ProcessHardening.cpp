/*
 * Turns off core dumps for the process, on Linux through its dumpable flag too.
 */
#include "platform/ProcessHardening.h"

#include <sys/resource.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace kalshift::platform {

void PlatformHardenProcess() {
#if defined(__linux__)
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  // The hard limit also drops to 0, so an unprivileged process cannot raise it again.
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace kalshift::platform
