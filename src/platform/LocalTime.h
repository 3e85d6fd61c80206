// The local time of the system clock, formatted.
#pragma once

#include <cstdint>

namespace kalshift::platform {

// Writes the local time now, formatted with strftime's `format`, into `out`
// of `size` bytes, zero-terminated.  Returns the length written, or 0 when
// the time cannot be read or the result does not fit.
[[nodiscard]] uint32_t PlatformFormatLocalTime(const char* format, char* out, uint32_t size);

}  // namespace kalshift::platform
