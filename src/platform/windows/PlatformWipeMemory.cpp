#include "platform/PlatformWipeMemory.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the C++ library may have defined it already
#define NOMINMAX
#endif
#include <windows.h>

namespace kalshift::platform {

void PlatformWipeMemory(void* p, size_t n) {
  if (p != nullptr) ::SecureZeroMemory(p, n);
}

}  // namespace kalshift::platform
