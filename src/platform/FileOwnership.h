// Permission bits and ownership of files.
#pragma once

#include <cstdint>

namespace kalshift::platform {

struct FileOwnership {
  uint32_t mode = 0;  // permission bits only (07777)
  uint32_t owner = 0;
  uint32_t group = 0;
};

// 0 on success, else an errno value.
[[nodiscard]] int PlatformGetOwnership(const char* path, FileOwnership* out);
// Gives `path` the owner and group of `wanted` where the process may set
// them, then permission bits that never grant more than `wanted` does: bits
// of a group or owner that could not be set are cleared.  0 on success (also
// when ownership could not be changed), else an errno value of the chmod.
[[nodiscard]] int PlatformApplyOwnership(const char* path, const FileOwnership& wanted);

}  // namespace kalshift::platform
