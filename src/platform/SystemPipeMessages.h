// The system's half of PipeMessages.h, used by PipeMessages.cpp alone:
// posix/PipeMessages.cpp and windows/PipeMessages.cpp define these with the
// system calls only.  PipeMessages.cpp repeats them until the whole buffer
// is moved.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalshift::platform {

// One write of at most `length` bytes (fewer when the system takes less in
// one call): the number written, or -1 with the error number in *error
// (EINTR when interrupted, to be tried again; EPIPE when the reader is gone).
[[nodiscard]] int64_t SystemPipeWrite(int fd, const char* data, size_t length, int* error);
// One read of at most `length` bytes: the number read (0 at the end of
// input), or -1 with the error number in *error (EINTR when interrupted, to
// be tried again).
[[nodiscard]] int64_t SystemPipeRead(int fd, char* data, size_t length, int* error);

}  // namespace kalshift::platform
