// Random bytes for markers, salts and fillers, drawn from the random
// generator of the program's library context.
#pragma once

#include <cstdint>

namespace kalshift::v1 {

// Fills `buffer` with `count` random bytes.  Returns count, or -1 on failure.
[[nodiscard]] int V1RandomBytes(uint8_t* buffer, uint32_t count);

// The same for salts and markers: 0 on success, AES_ERROR_SALT_INIT_FAILED
// on failure.
[[nodiscard]] int V1RandomSalt(uint8_t* buffer, uint32_t count);

}  // namespace kalshift::v1
