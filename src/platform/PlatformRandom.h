// Random bytes from the operating system, for names that must not repeat
// between processes (not for keys: those come from the crypto library).
#pragma once

#include <cstddef>

namespace kalshift::platform {

// Fills `count` bytes of `buffer`.  0, or the system error number.
[[nodiscard]] int PlatformRandomBytes(void* buffer, size_t count);

}  // namespace kalshift::platform
