// On POSIX systems a file can be renamed over while it is open, so the lock
// on the old file lasts until the new one is in its place: no claim.
#include "platform/FileClaim.h"

namespace kalshift::platform {

FileClaim::Result FileClaim::Take(int fd) {
  (void)fd;
  return kUnavailable;
}

void FileClaim::Release() { handle_ = nullptr; }

}  // namespace kalshift::platform
