// The operating system's routine for zeroing memory that is about to go out
// of use, which the optimiser may not drop as a dead store.
#pragma once

#include <cstddef>

namespace kalshift::platform {

void PlatformWipeMemory(void* p, size_t n);

}  // namespace kalshift::platform
