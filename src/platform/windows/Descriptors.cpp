// The Windows system calls of PlatformReadByte and PlatformReadSome
// (SystemDescriptors.h): C run-time descriptors, files, pipes and the
// standard streams alike, which PlatformOpenFile and
// PlatformGuardStandardStreams put in binary mode.
#include "platform/SystemDescriptors.h"

#include <io.h>

namespace kalshift::platform {

int SystemReadOneByte(int fd, uint8_t* byte) { return ::_read(fd, byte, 1); }

// kMaxReadPiece keeps `count` within the int that _read takes.
int64_t SystemReadSome(int fd, void* buffer, uint32_t count) { return ::_read(fd, buffer, count); }

}  // namespace kalshift::platform
