/*
 * Clears memory with explicit_bzero, which the compiler does not drop as a dead store.
 */
#include "platform/PlatformWipeMemory.h"

#include <string.h>

namespace kalshift::platform {

void PlatformWipeMemory(void* p, size_t n) { explicit_bzero(p, n); }

}  // namespace kalshift::platform
