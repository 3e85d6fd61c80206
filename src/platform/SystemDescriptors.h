// The system's half of PlatformReadByte (Descriptors.h), used by
// Descriptors.cpp alone: posix/Descriptors.cpp and windows/Descriptors.cpp
// define it with the system call only.
#pragma once

#include <cstdint>

namespace kalshift::platform {

// One read of one byte from `fd`: 1, 0 at the end of input, or -1 with the
// reason in errno (EINTR when interrupted).
[[nodiscard]] int SystemReadOneByte(int fd, uint8_t* byte);

}  // namespace kalshift::platform
