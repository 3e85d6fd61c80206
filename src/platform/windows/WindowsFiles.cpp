/*
 * Turns paths, CRT descriptors and system handles into one another and gathers the facts of the
 * file behind them. Both examine functions end in FactsOfHandle; they differ in who owns the
 * handle: the one opened for a name is closed here, the one behind a descriptor stays with it.
 */
#include "platform/windows/WindowsFiles.h"
#include "platform/windows/WindowsApi.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsPathCalls.h"

namespace kalshift::platform {

namespace {

int FactsOfHandle(HANDLE handle, WindowsFileFacts* out) {
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD type = GetFileType(handle);
  // FILE_TYPE_UNKNOWN can be a valid answer as well as a failure; only the last error tells them
  // apart.
  if (type != FILE_TYPE_DISK) {
    // A device, pipe or console: no file information to ask for.
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return LastWindowsErrno();
    *out = WindowsFileFacts{};
    // Volume and index stay 0 and disk false, so these fields cannot tell two devices apart.
    out->links = 1;
    return 0;
  }
  if (!GetFileInformationByHandle(handle, &info)) return LastWindowsErrno();
  out->volume = info.dwVolumeSerialNumber;
  // The halves are 32 bits wide, so the high one is widened before the shift: high 1 and low 2
  // give 0x100000002.
  out->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out->size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  out->links = info.nNumberOfLinks;
  out->attributes = info.dwFileAttributes;
  out->disk = true;
  return 0;
}

}  // namespace

void* WindowsOpenForQuery(const char* path) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened; no access asked
  // for, so nothing is read and no sharing mode of another open is crossed.
  return Utf8CreateFile(path, 0, kWindowsShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

int WindowsExamineName(const char* path, WindowsFileFacts* out) {
  if (path == nullptr || out == nullptr) return EINVAL;
  HANDLE handle = WindowsOpenForQuery(path);
  if (handle == INVALID_HANDLE_VALUE) return LastWindowsErrno();
  const int result = FactsOfHandle(handle, out);
  CloseHandle(handle);
  return result;
}

int WindowsExamineDescriptor(int fd, WindowsFileFacts* out) {
  if (out == nullptr) return EINVAL;
  HANDLE handle = WindowsHandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  return FactsOfHandle(handle, out);
}

void* WindowsHandleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  const intptr_t handle = _get_osfhandle(fd);
  // _get_osfhandle gives -2 for a standard descriptor that has no stream behind it.
  if (handle == -1 || handle == -2) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(handle);
}

int WindowsAdoptHandle(void* handle, bool writable) {
  // On success the descriptor owns the handle: _close closes both, and the caller must not call
  // CloseHandle.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), (writable ? _O_RDWR : _O_RDONLY) | _O_BINARY);
  if (fd < 0) {
    CloseHandle(static_cast<HANDLE>(handle));
    if (errno == 0) errno = EMFILE;
    return -1;
  }
  return fd;
}

}  // namespace kalshift::platform
