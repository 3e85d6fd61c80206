// The one routine that wipes secrets: zeroes memory in a way the optimiser
// cannot remove, even right before the memory is freed or goes out of scope.
#pragma once

#include <cstdint>

namespace kalshift::foundation {

// Zeroes the `n` bytes at `p`; does nothing for a null pointer.
void SecureZero(void* p, uint64_t n);

}  // namespace kalshift::foundation
