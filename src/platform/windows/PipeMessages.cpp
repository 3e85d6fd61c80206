// Pipes are run-time library descriptors (_pipe), read and written with
// _read and _write.  Windows has no poll for pipes: PlatformWaitReadable
// asks each pipe with PeekNamedPipe and sleeps a little between rounds.
#include "platform/PipeMessages.h"

#include "platform/windows/WindowsApi.h"
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/SystemPipeMessages.h"

namespace kalshift::platform {

namespace {

// _read and _write take an unsigned int count.
constexpr size_t kMaxPiece = static_cast<size_t>(INT_MAX);

// True when a read on `fd` would not block: data is waiting, the writer
// is gone (the read gives the end), or the pipe cannot be asked (the read
// gives the error).
bool Readable(int fd) {
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return true;
  DWORD available = 0;
  if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return true;
  return available > 0;
}

// The run-time library reports a write to a pipe without a reader as
// EINVAL; the system's own code tells that case apart.
int WriteErrno() {
  const int error = errno;
  const unsigned long code = _doserrno;
  if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA) return EPIPE;
  return error;
}

}  // namespace

int64_t SystemPipeWrite(int fd, const char* data, size_t length, int* error) {
  _doserrno = 0;
  const int n = ::_write(fd, data, static_cast<unsigned>(std::min(length, kMaxPiece)));
  if (n < 0) *error = errno == EINTR ? EINTR : WriteErrno();
  return n;
}

int64_t SystemPipeRead(int fd, char* data, size_t length, int* error) {
  const int n = ::_read(fd, data, static_cast<unsigned>(std::min(length, kMaxPiece)));
  if (n < 0) *error = errno;
  return n;
}

int PlatformWaitReadable(const int* fds, bool* ready, size_t count, int timeoutMs) {
  const ULONGLONG start = ::GetTickCount64();
  DWORD pause = 1;
  for (;;) {
    int n = 0;
    for (size_t i = 0; i < count; ++i) {
      ready[i] = fds[i] >= 0 && Readable(fds[i]);
      if (ready[i]) ++n;
    }
    if (n > 0) return n;
    const ULONGLONG waited = ::GetTickCount64() - start;
    if (timeoutMs >= 0 && waited >= static_cast<ULONGLONG>(timeoutMs)) return 0;
    DWORD sleep = pause;
    if (timeoutMs >= 0) sleep = static_cast<DWORD>(std::min<ULONGLONG>(sleep, timeoutMs - waited));
    ::Sleep(sleep);
    // Quick answers for a pipe that fills soon, little load for one that
    // stays empty.
    if (pause < 10) ++pause;
  }
}

}  // namespace kalshift::platform
