/*
 * Reads the device, inode number and size of the file a path names.
 */
#include "platform/FileIdentity.h"

#include <sys/stat.h>

#include "platform/posix/PathAt.h"

namespace kalshift::platform {

int PlatformFileIdentity(const char* path, FileIdentity& out) {
  struct stat info {};
  // A null path or failed look-up returns before `out` is touched.
  if (path == nullptr || StatPath(path, &info) != 0) return -1;
  out.device = static_cast<uint64_t>(info.st_dev);
  out.node = static_cast<uint64_t>(info.st_ino);
  out.size = static_cast<int64_t>(info.st_size);
  return 0;
}

}  // namespace kalshift::platform
