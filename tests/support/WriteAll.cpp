/*
 * Resumes after each short write at the first unwritten byte; empty data succeeds without calling
 * write at all.
 */
#include "WriteAll.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
