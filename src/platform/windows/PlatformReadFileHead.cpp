#include "platform/PlatformReadFileHead.h"
#include "platform/windows/WindowsApi.h"

#include <io.h>

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsFiles.h"

namespace kalshift::platform {

int64_t PlatformReadFileHead(const char* path, void* buffer, uint32_t capacity) {
  if (path == nullptr || (buffer == nullptr && capacity > 0)) return -1;
  if (const int injected = InjectedFault(FaultOp::kOpen, path)) {
    errno = injected;
    return -1;
  }
  HANDLE handle = CreateFileA(path, GENERIC_READ, kWindowsShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = LastWindowsErrno();
    return -1;
  }
  const int fd = WindowsAdoptHandle(handle, false);
  if (fd < 0) return -1;
  if (const int injected = InjectedFault(FaultOp::kRead, path, nullptr, fd)) {
    ::_close(fd);
    errno = injected;
    return -1;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  uint32_t done = 0;
  int64_t result = 0;
  while (done < capacity) {
    DWORD n = 0;
    if (!ReadFile(handle, bytes + done, capacity - done, &n, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      errno = LastWindowsErrno();
      result = -1;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  const int error = errno;
  ::_close(fd);
  errno = error;
  return result < 0 ? -1 : static_cast<int64_t>(done);
}

}  // namespace kalshift::platform
