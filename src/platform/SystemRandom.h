// The system's half of PlatformRandom.h, used by PlatformRandom.cpp alone:
// posix/PlatformRandom.cpp and windows/PlatformRandom.cpp define it with the
// system calls only, after PlatformRandom.cpp has checked the buffer and
// asked the fault seam.
#pragma once

#include <cstddef>

namespace kalshift::platform {

// Fills all `count` bytes: 0, or the system error number.
[[nodiscard]] int SystemRandomBytes(unsigned char* bytes, size_t count);

}  // namespace kalshift::platform
