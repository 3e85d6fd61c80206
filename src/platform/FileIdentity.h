// What names a file on disk independently of how its path is written.
#pragma once

#include <cstdint>

namespace kalshift::platform {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t node = 0;
  int64_t size = 0;
};

// 0 with `out` filled for an existing file (links followed), else -1.
[[nodiscard]] int PlatformFileIdentity(const char* path, FileIdentity& out);

}  // namespace kalshift::platform
