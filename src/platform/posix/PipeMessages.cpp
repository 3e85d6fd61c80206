#include "platform/PipeMessages.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace kalshift::platform {

int PlatformWriteAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

int PlatformReadAll(int fd, void* data, size_t length) {
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::read(fd, p + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return done == 0 ? 0 : -1;
    done += static_cast<size_t>(n);
  }
  return 1;
}

int PlatformWaitReadable(const int* fds, bool* ready, size_t count, int timeoutMs) {
  std::vector<pollfd> polled(count);
  for (size_t i = 0; i < count; ++i) {
    polled[i].fd = fds[i];
    polled[i].events = POLLIN;
    polled[i].revents = 0;
    ready[i] = false;
  }
  int n = -1;
  do {
    n = ::poll(polled.data(), polled.size(), timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n;
  for (size_t i = 0; i < count; ++i) ready[i] = fds[i] >= 0 && (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return n;
}

}  // namespace kalshift::platform
