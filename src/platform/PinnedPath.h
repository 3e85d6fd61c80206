// One file read through one descriptor.  While a PinnedPath lives, every
// read-only PlatformOpenFile of exactly its path (the same string) gets a
// duplicate of the pinned descriptor instead of opening the path again, so
// that readers that each open the path themselves all read the file that
// was opened first, even when the path is renamed over meanwhile.
// Transfers are positioned (PlatformReadAt), so the shared file offset of
// the duplicates does not matter.  One path at a time per process; not for
// use from several threads.
#pragma once

#include <string>

namespace kalshift::platform {

class PinnedPath {
 public:
  // Pins `path` to `fd`, which must stay open while this object lives; a
  // path pinned before is unpinned.
  PinnedPath(const char* path, int fd);
  ~PinnedPath();
  PinnedPath(const PinnedPath&) = delete;
  PinnedPath& operator=(const PinnedPath&) = delete;
};

constexpr int kPathNotPinned = -2;

// For PlatformOpenFile: a duplicate of the pinned descriptor when `path` is
// pinned (-1 when it cannot be duplicated), else kPathNotPinned.
[[nodiscard]] int PlatformOpenPinned(const char* path);

}  // namespace kalshift::platform
