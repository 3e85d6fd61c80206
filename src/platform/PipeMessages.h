// Whole-buffer reads and writes on pipes, and waiting on several of them.
#pragma once

#include <cstddef>

namespace kalshift::platform {

// Writes all `length` bytes; 0, or an errno value (EPIPE when the reader is
// gone).
[[nodiscard]] int PlatformWriteAll(int fd, const void* data, size_t length);
// Reads exactly `length` bytes: 1 when read, 0 at end of input before the
// first byte, -1 on error or on end of input within the buffer.
[[nodiscard]] int PlatformReadAll(int fd, void* data, size_t length);
// Waits until one of `fds` is readable or at its end, or `timeoutMs` passed
// (-1 waits for ever).  `ready[i]` tells which; the count of ready ones,
// 0 on timeout, -1 on error.  Negative entries are left out.
[[nodiscard]] int PlatformWaitReadable(const int* fds, bool* ready, size_t count, int timeoutMs);

}  // namespace kalshift::platform
