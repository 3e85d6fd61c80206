// The POSIX system calls of PlatformReadByte and PlatformReadSome
// (SystemDescriptors.h).
#include "platform/SystemDescriptors.h"

#include <unistd.h>

namespace kalshift::platform {

int SystemReadOneByte(int fd, uint8_t* byte) { return static_cast<int>(::read(fd, byte, 1)); }

int64_t SystemReadSome(int fd, void* buffer, uint32_t count) { return ::read(fd, buffer, count); }

}  // namespace kalshift::platform
