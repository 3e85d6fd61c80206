/*
 * Asks the Linux kernel's own switch in procfs whether FIPS mode is on.
 */
#include "platform/SystemFips.h"

namespace kalshift::platform {

namespace {

constexpr const char* kKernelFipsSwitch = "/proc/sys/crypto/fips_enabled";

}  // namespace

int PlatformSystemFipsEnabled() { return PlatformFipsSwitchFileEnabled(kKernelFipsSwitch); }

}  // namespace kalshift::platform
