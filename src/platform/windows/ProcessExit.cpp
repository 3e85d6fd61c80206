#include "platform/ProcessExit.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the C++ library may have defined it already
#define NOMINMAX
#endif
#include <windows.h>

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
