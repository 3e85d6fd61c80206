/*
 * Tests whether a file can be read by opening it for reading and closing it at once.
 */
#include "platform/windows/WindowsApi.h"

#include <cerrno>

#include "platform/SystemFileProbe.h"
#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsPathCalls.h"
#include "platform/windows/WindowsFiles.h"

namespace kalshift::platform {

bool SystemCanOpenForReading(const char* path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS Windows refuses to open a directory, so one gives false.
  HANDLE handle = Utf8CreateFile(path, GENERIC_READ, kWindowsShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = LastWindowsErrno();
    return false;
  }
  CloseHandle(handle);
  return true;
}

}  // namespace kalshift::platform
