// The system's half of PlatformReadFileHead.h, used by
// PlatformReadFileHead.cpp alone: posix/PlatformReadFileHead.cpp and
// windows/PlatformReadFileHead.cpp define these with the system calls only.
// PlatformReadFileHead.cpp has checked the arguments and asks the fault
// seam before the open and before the reads.
#pragma once

#include <cstdint>

namespace kalshift::platform {

// Opens `path` read-only: the descriptor, or -1 with errno set.
[[nodiscard]] int SystemOpenFileHead(const char* path);
// Closes what SystemOpenFileHead opened, unread.
void SystemCloseFileHead(int fd);
// Reads up to `capacity` bytes from the start of `fd` and closes it: the
// number of bytes read, or -1 with errno set.
[[nodiscard]] int64_t SystemReadFileHead(int fd, unsigned char* bytes, uint32_t capacity);

}  // namespace kalshift::platform
