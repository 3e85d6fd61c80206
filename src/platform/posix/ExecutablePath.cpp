#include "platform/ExecutablePath.h"

#include <unistd.h>

#include <vector>

namespace kalshift::platform {

int PlatformExecutablePath(std::string& out) {
  out.clear();
  // The link names the file the process was started from, every link on the
  // way resolved; its length is not known beforehand, so the buffer grows
  // until the whole name fits.
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return 0;
    if (static_cast<size_t>(n) < buffer.size()) {
      out.assign(buffer.data(), static_cast<size_t>(n));
      return 1;
    }
    if (buffer.size() >= (size_t{1} << 20)) return 0;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kalshift::platform
