// The one wipe of the foundation library, for buffers that held secrets.
#pragma once

#include <cstdint>

// Zeroes memory in a way the optimiser cannot remove.
void SecureZero(void* p, uint64_t n);
