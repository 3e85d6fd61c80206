/*
 * Moves bytes through descriptors and waits for several of them at once. A read or write is one
 * system call, which may move fewer bytes than asked and reports EINTR to the caller like other
 * errors; the wait repeats itself when interrupted.
 */
#include "platform/PipeMessages.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include "platform/SystemPipeMessages.h"

namespace kalshift::platform {

int64_t SystemPipeWrite(int fd, const char* data, size_t length, int* error) {
  const ssize_t n = ::write(fd, data, length);
  if (n < 0) *error = errno;
  return n;
}

int64_t SystemPipeRead(int fd, char* data, size_t length, int* error) {
  const ssize_t n = ::read(fd, data, length);
  if (n < 0) *error = errno;
  return n;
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
  // A writer that has closed may show as POLLHUP without POLLIN; it counts as ready so that the
  // caller's next read meets the end instead of waiting on.
  for (size_t i = 0; i < count; ++i) ready[i] = fds[i] >= 0 && (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return n;
}

}  // namespace kalshift::platform
