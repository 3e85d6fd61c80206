// The Windows system call of PlatformReadByte (SystemDescriptors.h): C
// run-time descriptors, files, pipes and the standard streams alike.
#include "platform/SystemDescriptors.h"

#include <io.h>

namespace kalshift::platform {

int SystemReadOneByte(int fd, uint8_t* byte) { return ::_read(fd, byte, 1); }

}  // namespace kalshift::platform
