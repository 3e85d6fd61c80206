// The system-wide FIPS switch.  On Linux the kernel publishes it in
// /proc/sys/crypto/fips_enabled; "1" there means the system runs in FIPS mode
// and asks every program to do the same.
#pragma once

namespace kalshift::platform {

// 1 when the system asks for FIPS mode, else 0 (also when the switch file is
// missing or unreadable).
[[nodiscard]] int PlatformSystemFipsEnabled();

// The same decision for a switch file at `path`: 1 when its content is the
// digit 1, optionally followed by white space (the kernel writes "1\n"),
// else 0.
[[nodiscard]] int PlatformFipsSwitchFileEnabled(const char* path);

}  // namespace kalshift::platform
