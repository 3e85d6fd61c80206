/*
 * Zeroes memory with SecureZeroMemory, which the compiler may not drop as a dead store.
 */
#include "platform/PlatformWipeMemory.h"

#include "platform/windows/WindowsApi.h"

namespace kalshift::platform {

void PlatformWipeMemory(void* p, size_t n) {
  if (p != nullptr) ::SecureZeroMemory(p, n);
}

}  // namespace kalshift::platform
