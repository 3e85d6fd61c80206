#include "platform/ProcessorsAndTime.h"

#include "platform/windows/WindowsApi.h"
#include <io.h>

namespace kalshift::platform {

int PlatformOnlineProcessors() {
  // Every processor group, not only the calling thread's.
  const DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n < 1 ? 1 : static_cast<int>(n);
}

uint64_t PlatformSteadyMilliseconds() { return ::GetTickCount64(); }

// _isatty is true for any character device, a console or NUL alike.
bool PlatformStandardErrorIsTerminal() { return ::_isatty(2) != 0; }

int PlatformStandardErrorColumns() {
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(2));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(h, &info)) return 80;
  // The visible window, not the whole scroll-back buffer.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

}  // namespace kalshift::platform
