// The system's half of the calls of PathOperations.h, used by
// PathOperations.cpp alone: posix/PathOperations.cpp and
// windows/PathOperations.cpp define these with the system calls only, for
// arguments PathOperations.cpp has checked (no null path or buffer, no
// empty buffer).
#pragma once

#include <cstddef>

#include "platform/PathOperations.h"

namespace kalshift::platform {

PlatformPathKind SystemQueryPath(const char* path);
[[nodiscard]] bool SystemNameTaken(const char* path);
[[nodiscard]] int SystemChangeDirectory(const char* path);
[[nodiscard]] int SystemCurrentDirectory(char* buffer, size_t size);
[[nodiscard]] int SystemMakeDirectory(const char* path);

}  // namespace kalshift::platform
