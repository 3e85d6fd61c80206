/*
 * Zeroes `n` bytes at `p` with the C library's explicit_bzero.
 */
#include "platform/PlatformWipeMemory.h"

#include <string.h>

void PlatformWipeMemory(void* p, size_t n) { explicit_bzero(p, n); }
