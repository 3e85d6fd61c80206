/*
 * Answers questions about processors, elapsed time and the error terminal, falling back to one
 * processor or 80 columns when the system gives no usable number.
 */
#include "platform/ProcessorsAndTime.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace kalshift::platform {

int PlatformOnlineProcessors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<int>(n);
}

uint64_t PlatformSteadyMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole milliseconds, rounded down: 2 s and 5,999,999 ns give 2005.
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

bool PlatformStandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int PlatformStandardErrorColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace kalshift::platform
