// Permission bits and ownership of files.
#pragma once

#include <cstdint>

namespace kalshift::platform {

struct FileOwnership {
  uint32_t mode = 0;  // permission bits only (07777)
  uint32_t owner = 0;
  uint32_t group = 0;
};

// True when the process runs as the superuser (root), who may remove any
// user's files.  Never on Windows, where being an administrator gives no
// such standing by itself.
[[nodiscard]] bool PlatformProcessIsSuperuser();

// 0 on success, else an errno value.
[[nodiscard]] int PlatformGetOwnership(const char* path, FileOwnership* out);
// Gives `path` the owner and group of `wanted` where the process may set
// them, then permission bits that never grant more than `wanted` does: bits
// of a group or owner that could not be set are cleared, and so are the
// set-user-ID, set-group-ID and sticky bits.  0 on success (also when
// ownership could not be changed), else an errno value of the chmod.  When
// `ownershipError` is given it receives 0 when `path` now has the wanted
// owner and group, else the errno value of the refused change.
[[nodiscard]] int PlatformApplyOwnership(const char* path, const FileOwnership& wanted,
                                         int* ownershipError = nullptr);
// Whether PlatformApplyOwnership could give a new file that this process
// makes in `directory` the owner and group of `wanted`, judged from the
// process's own user and groups and from the directory, which stays as it
// is: 0, or the errno value that the change of owner or group would be
// refused with.  0 too when the directory cannot be examined.
[[nodiscard]] int PlatformProbeOwnership(const char* directory, const FileOwnership& wanted);

}  // namespace kalshift::platform
