// Helpers shared by the file calls of the Windows platform layer: what a
// path or an open descriptor names, and the opening of CRT descriptors over
// CreateFileA handles.  No Windows type appears here; handles travel as
// void*.
#pragma once

#include <cstdint>

namespace kalshift::platform {

struct WindowsFileFacts {
  uint64_t volume = 0;      // volume serial number
  uint64_t index = 0;       // file index on that volume
  int64_t size = 0;
  uint64_t links = 0;       // number of hard links
  uint32_t attributes = 0;  // FILE_ATTRIBUTE_* of the file itself
  bool disk = false;        // a file of a file system (not a device, pipe or console)
};

// Facts of the file `path` leads to (reparse points followed), found through
// a handle opened for no access.  0 or an errno value.
[[nodiscard]] int WindowsExamineName(const char* path, WindowsFileFacts* out);
// Facts of the file open under the CRT descriptor `fd`.  0 or an errno value.
[[nodiscard]] int WindowsExamineDescriptor(int fd, WindowsFileFacts* out);

// Opens `path` with CreateFileA for metadata only (no read or write access,
// directories too, reparse points followed); INVALID_HANDLE_VALUE on failure
// with the reason in GetLastError().
[[nodiscard]] void* WindowsOpenForQuery(const char* path);

// The handle wrapped by the CRT descriptor `fd`, or INVALID_HANDLE_VALUE.
[[nodiscard]] void* WindowsHandleOf(int fd);

// Wraps `handle` in a CRT descriptor (binary mode, read-only or read-write);
// on failure the handle is closed and -1 returned with errno set.
[[nodiscard]] int WindowsAdoptHandle(void* handle, bool writable);

// The sharing of every file the layer opens: as on POSIX, an open file can
// be read, written, renamed and removed by other opens meanwhile.
constexpr uint32_t kWindowsShareAll = 0x1 | 0x2 | 0x4;  // FILE_SHARE_READ|WRITE|DELETE

}  // namespace kalshift::platform
