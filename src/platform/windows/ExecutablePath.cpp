#include "platform/windows/WindowsApi.h"

#include <vector>

#include "platform/ExecutablePath.h"
#include "platform/windows/WindowsPaths.h"

namespace kalshift::platform {

int PlatformExecutablePath(std::string& out) {
  out.clear();
  // The module name in the system's wide form, turned into the UTF-8 the
  // rest of the program speaks; the buffer grows until the whole name fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return 0;
    if (n < buffer.size()) return Utf8FromWide(buffer.data(), n, &out) == 0 ? 1 : 0;
    if (buffer.size() >= 32768) return 0;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kalshift::platform
