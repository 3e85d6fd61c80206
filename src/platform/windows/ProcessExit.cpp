#include "platform/ProcessExit.h"

#include "platform/windows/WindowsApi.h"

namespace kalshift::platform {

// TerminateProcess rather than ExitProcess: ExitProcess still runs the
// libraries' detach routines (the run-time library flushes its streams
// there), TerminateProcess runs nothing.
void PlatformTerminateProcess(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  // Not reached; should the call fail, the process still must not go on.
  for (;;) ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace kalshift::platform
