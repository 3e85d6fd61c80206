#include "platform/windows/WindowsApi.h"

#include <vector>

#include "platform/ExecutablePath.h"

namespace kalshift::platform {

int PlatformExecutablePath(std::string& out) {
  out.clear();
  // The platform layer speaks the ANSI code page throughout, so the module
  // name is taken in it too; the buffer grows until the whole name fits.
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return 0;
    if (n < buffer.size()) {
      out.assign(buffer.data(), n);
      return 1;
    }
    if (buffer.size() >= 32768) return 0;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kalshift::platform
