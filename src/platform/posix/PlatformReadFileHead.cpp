/*
 * Opens a file and reads at most a given number of bytes from it, going on after short reads.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemReadFileHead.h"
#include "platform/posix/PathAt.h"

namespace kalshift::platform {

int SystemOpenFileHead(const char* path) { return OpenPath(path, O_RDONLY | O_CLOEXEC); }

void SystemCloseFileHead(int fd) { ::close(fd); }

// Closes `fd` on success and failure alike, so SystemCloseFileHead is only for a descriptor not
// passed here. A file shorter than `capacity` gives its own length.
int64_t SystemReadFileHead(int fd, unsigned char* bytes, uint32_t capacity) {
  uint32_t done = 0;
  int64_t result = 0;
  while (done < capacity) {
    ssize_t n = ::read(fd, bytes + done, capacity - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = -1;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  ::close(fd);
  return result < 0 ? -1 : static_cast<int64_t>(done);
}

}  // namespace kalshift::platform
