#include "platform/PlatformFileProbe.h"

#include "platform/windows/WindowsApi.h"

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsFiles.h"

namespace kalshift::platform {

bool PlatformCanOpenForReading(const char* path) {
  if (path == nullptr) return false;
  if (const int injected = InjectedFault(FaultOp::kOpen, path)) {
    errno = injected;
    return false;
  }
  HANDLE handle = CreateFileA(path, GENERIC_READ, kWindowsShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = LastWindowsErrno();
    return false;
  }
  CloseHandle(handle);
  return true;
}

}  // namespace kalshift::platform
