// The system's half of PlatformReadByte and PlatformReadSome
// (Descriptors.h), used by Descriptors.cpp alone: posix/Descriptors.cpp and
// windows/Descriptors.cpp define it with the system call only.
#pragma once

#include <cstdint>

namespace kalshift::platform {

// One read of one byte from `fd`: 1, 0 at the end of input, or -1 with the
// reason in errno (EINTR when interrupted).
[[nodiscard]] int SystemReadOneByte(int fd, uint8_t* byte);

// One read of at most `count` bytes (1 to kMaxReadPiece) from `fd`: the
// number read, 0 at the end of input, or -1 with the reason in errno (EINTR
// when interrupted).
constexpr uint32_t kMaxReadPiece = uint32_t{1} << 30;
[[nodiscard]] int64_t SystemReadSome(int fd, void* buffer, uint32_t count);

}  // namespace kalshift::platform
