// Random bytes from the program's library context, for every format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalshift::crypto {

// `count` bytes from the private generator (for keys that stay secret) or
// the public one (salts, IVs, identifiers).  1 on success, also for count 0;
// 0 for a missing buffer or a failed draw, which leaves the buffer wiped.
[[nodiscard]] int RandomBytes(uint8_t* buffer, size_t count, bool privateGenerator);

}  // namespace kalshift::crypto
