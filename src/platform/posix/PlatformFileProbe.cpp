/*
 * Tells whether a file can be read by really opening it, then closes it at once.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemFileProbe.h"
#include "platform/posix/PathAt.h"

namespace kalshift::platform {

bool SystemCanOpenForReading(const char* path) {
  int fd = OpenPath(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace kalshift::platform
