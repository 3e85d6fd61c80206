// The POSIX system call of PlatformReadByte (SystemDescriptors.h).
#include "platform/SystemDescriptors.h"

#include <unistd.h>

namespace kalshift::platform {

int SystemReadOneByte(int fd, uint8_t* byte) { return static_cast<int>(::read(fd, byte, 1)); }

}  // namespace kalshift::platform
