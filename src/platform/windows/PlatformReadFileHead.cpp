/*
 * Reads up to a given number of bytes from a file through a descriptor opened for that purpose.
 * SystemReadFileHead closes the descriptor on success and failure alike, so SystemCloseFileHead is
 * for one that was never read.
 */
#include "platform/windows/WindowsApi.h"

#include <io.h>

#include <cerrno>

#include "platform/SystemReadFileHead.h"
#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsPathCalls.h"
#include "platform/windows/WindowsFiles.h"

namespace kalshift::platform {

int SystemOpenFileHead(const char* path) {
  HANDLE handle = Utf8CreateFile(path, GENERIC_READ, kWindowsShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = LastWindowsErrno();
    return -1;
  }
  // The descriptor now owns the handle; if wrapping fails, WindowsAdoptHandle has already closed
  // it.
  return WindowsAdoptHandle(handle, false);
}

void SystemCloseFileHead(int fd) { ::_close(fd); }

int64_t SystemReadFileHead(int fd, unsigned char* bytes, uint32_t capacity) {
  HANDLE handle = static_cast<HANDLE>(WindowsHandleOf(fd));
  uint32_t done = 0;
  int64_t result = 0;
  // One ReadFile may give fewer bytes than asked, so reading goes on until the buffer is full or
  // nothing comes.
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
  // _close may set errno itself, so the read's error is kept across it.
  const int error = errno;
  ::_close(fd);
  errno = error;
  return result < 0 ? -1 : static_cast<int64_t>(done);
}

}  // namespace kalshift::platform
