// The standard descriptors on Windows: a descriptor 0, 1 or 2 with no
// handle behind it (_get_osfhandle fails) is taken by "NUL" opened
// read-only, so that no file opened later gets its number.  All three are
// switched to binary mode: the program writes its lines with '\n' ends and
// reads secrets byte by byte, as on POSIX, with no translation of line ends
// by the run-time library.
#include "platform/StandardStreams.h"
#include "platform/windows/WindowsApi.h"

#include <fcntl.h>
#include <io.h>

namespace kalshift::platform {

void PlatformGuardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::_get_osfhandle(fd) != -1) continue;
    // _open gives the lowest free number, which is `fd` here.
    const int opened = ::_open("NUL", _O_RDONLY | _O_BINARY);
    if (opened >= 0 && opened != fd) {
      (void)::_dup2(opened, fd);
      ::_close(opened);
    }
  }
  for (int fd = 0; fd <= 2; ++fd) (void)::_setmode(fd, _O_BINARY);
}

}  // namespace kalshift::platform
