/*
 * Skips null or empty ranges and leaves the wiping to the platform layer.
 */
#include "foundation/SecureZero.h"

#include "platform/PlatformWipeMemory.h"

using namespace kalshift::platform;

namespace kalshift::foundation {

void SecureZero(void* p, uint64_t n) {
  if (p == nullptr || n == 0) return;
  PlatformWipeMemory(p, n);
}

}  // namespace kalshift::foundation
