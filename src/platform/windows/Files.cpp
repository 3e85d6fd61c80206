// File access of the Windows platform layer.  Descriptors are C run-time
// descriptors wrapping CreateFileA handles; positioned transfers use
// ReadFile and WriteFile with the offset in an OVERLAPPED.
//
// Where Windows differs from POSIX:
//   - every file is opened sharing reading, writing and deletion, so that an
//     open file can be renamed or removed as on POSIX;
//   - the permission bits of a new file come down to the read-only
//     attribute, set when the owner's write bit is clear;
//   - the read-only attribute does not stop a removal or a replacing rename
//     on POSIX, where only the directory's permissions count: a removal or
//     rename that Windows refuses for it alone clears it and tries again
//     (and puts it back when that fails too); a flush of a read-only file
//     clears it for the moment of opening the file for writing;
//   - there is no flush of a directory: renames are made with
//     MOVEFILE_WRITE_THROUGH, which returns only once the rename is on the
//     disk.  The fault seam still sees the directory flushes where POSIX
//     makes them.
#include "platform/Files.h"
#include "platform/windows/WindowsApi.h"

#include <io.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/FaultSeam.h"
#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsFiles.h"

namespace kalshift::platform {

namespace {

thread_local int lastError = 0;

// Records `error` as the layer's last error (and errno) and returns it.
int Note(int error) {
  lastError = error;
  errno = error;
  return error;
}

int Fail(int error) {
  Note(error);
  return kPlatformNoFile;
}

// Largest single transfer asked of the system; the loops continue after it.
constexpr uint64_t kMaxChunk = uint64_t{1} << 30;
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

constexpr DWORD kFileFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS;

bool IsReadOnly(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void SetReadOnly(const char* path, bool readOnly) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  DWORD wanted = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (wanted != attributes) (void)SetFileAttributesA(path, wanted);
}

// Runs `call` (a BOOL Windows call); when Windows refuses it only because
// `path` is read-only, clears that attribute, runs it again and puts the
// attribute back if the second try fails as well.  0 or an errno value.
template <typename Call>
int PastReadOnly(const char* path, Call call) {
  if (call()) return 0;
  const DWORD code = GetLastError();
  if (code != ERROR_ACCESS_DENIED || path == nullptr || !IsReadOnly(path)) return ErrnoFromWindowsError(code);
  SetReadOnly(path, false);
  if (call()) return 0;
  const DWORD again = GetLastError();
  SetReadOnly(path, true);
  return ErrnoFromWindowsError(again);
}

int FlushHandle(HANDLE handle) { return FlushFileBuffers(handle) ? 0 : LastWindowsErrno(); }

// The directory that holds `path`, as the POSIX layer names it for its
// directory flush, with either separator.
std::string ParentOf(const char* path) {
  const char* slash = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') slash = p;
  }
  if (slash == nullptr) return ".";
  if (slash == path) return std::string(1, *slash);
  return std::string(path, static_cast<size_t>(slash - path));
}

bool SameParent(const char* a, const char* b) {
  // Compared as written, like the POSIX layer does.
  return ParentOf(a) == ParentOf(b);
}

// Stands for the flush of the directory that holds `path`: Windows has
// none, MOVEFILE_WRITE_THROUGH did that work.  Only the fault seam is asked.
int DirectoryFlushStandIn(const char* path) {
  const std::string dir = ParentOf(path);
  return InjectedFault(FaultOp::kDirectorySync, dir.c_str());
}

}  // namespace

int PlatformLastError() { return lastError; }

void PlatformResetLastError() { lastError = 0; }

int PlatformOpenFile(const char* path, bool writable) {
  if (path == nullptr) return Fail(EINVAL);
  if (const int injected = InjectedFault(FaultOp::kOpen, path)) return Fail(injected);
  HANDLE handle = CreateFileA(path, GENERIC_READ | (writable ? GENERIC_WRITE : 0), kWindowsShareAll, nullptr,
                              OPEN_EXISTING, kFileFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A directory cannot be opened without backup semantics: report it
    // the way POSIX does.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(EISDIR);
    return Fail(ErrnoFromWindowsError(code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return Fail(EISDIR);
  }
  const int fd = WindowsAdoptHandle(handle, writable);
  return fd < 0 ? Fail(errno) : fd;
}

int PlatformCreateExclusive(const char* path, uint32_t mode) {
  if (path == nullptr) return Fail(EINVAL);
  if (const int injected = InjectedFault(FaultOp::kCreate, path)) return Fail(injected);
  // The permission bits come down to one attribute: read-only when the
  // owner may not write.  The handle made here may write all the same.
  const DWORD attributes = (mode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kWindowsShareAll, nullptr, CREATE_NEW,
                              attributes | FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A name taken by a directory is refused as existing, as on POSIX.
    if (code == ERROR_ACCESS_DENIED && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return Fail(EEXIST);
    return Fail(ErrnoFromWindowsError(code));
  }
  const int fd = WindowsAdoptHandle(handle, true);
  if (fd < 0) {
    // The file was made but cannot be handed out: remove it again, so that
    // a failed exclusive create leaves nothing behind, as on POSIX (also
    // when it was made read-only).
    const int error = errno;
    (void)PastReadOnly(path, [&] { return DeleteFileA(path) != 0; });
    return Fail(error);
  }
  return fd;
}

int PlatformCloseFile(int fd) {
  if (fd < 0) return EBADF;
  // The run-time library releases the descriptor and its handle even when
  // the close reports an error, so it is never retried.
  if (::_close(fd) == 0) return 0;
  return Note(errno != 0 ? errno : EIO);
}

namespace {

// The positioned transfer loop shared by reads and writes: runs `call`
// for what remains until all is done, a call fails or moves nothing.
template <typename Bytes, typename Call>
uint64_t TransferAt(int fd, Bytes* bytes, uint64_t count, uint64_t offset, Call call) {
  if (fd < 0 || bytes == nullptr) return 0;
  HANDLE handle = static_cast<HANDLE>(WindowsHandleOf(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    Note(EBADF);
    return 0;
  }
  uint64_t done = 0;
  while (done < count) {
    uint64_t at = offset + done;
    if (at < offset || at > kMaxOffset) break;
    uint64_t chunk = count - done;
    if (chunk > kMaxChunk) chunk = kMaxChunk;
    // The handle is synchronous: the OVERLAPPED only carries the offset.
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD moved = 0;
    if (!call(handle, bytes + done, static_cast<DWORD>(chunk), &moved, &position)) {
      const DWORD code = GetLastError();
      // Reading at or past the end is the end, not an error.
      if (code != ERROR_HANDLE_EOF) Note(ErrnoFromWindowsError(code));
      break;
    }
    if (moved == 0) break;
    done += moved;
  }
  return done;
}

}  // namespace

uint64_t PlatformReadAt(int fd, void* buffer, uint64_t count, uint64_t offset) {
  if (const int injected = InjectedFault(FaultOp::kRead, nullptr, nullptr, fd)) {
    Note(injected);
    return 0;
  }
  return TransferAt(fd, static_cast<unsigned char*>(buffer), count, offset,
                    [](HANDLE h, unsigned char* b, DWORD n, DWORD* moved, OVERLAPPED* at) {
                      return ReadFile(h, b, n, moved, at);
                    });
}

uint64_t PlatformWriteAt(int fd, const void* buffer, uint64_t count, uint64_t offset) {
  if (const int injected = InjectedFault(FaultOp::kWrite, nullptr, nullptr, fd)) {
    Note(injected);
    return 0;
  }
  return TransferAt(fd, static_cast<const unsigned char*>(buffer), count, offset,
                    [](HANDLE h, const unsigned char* b, DWORD n, DWORD* moved, OVERLAPPED* at) {
                      return WriteFile(h, b, n, moved, at);
                    });
}

int PlatformFlushFile(int fd) {
  if (fd < 0) return EBADF;
  if (const int injected = InjectedFault(FaultOp::kFileSync, nullptr, nullptr, fd)) return Note(injected);
  HANDLE handle = static_cast<HANDLE>(WindowsHandleOf(fd));
  if (handle == INVALID_HANDLE_VALUE) return Note(EBADF);
  const int result = FlushHandle(handle);
  if (result != 0) Note(result);
  return result;
}

int64_t PlatformFileSize(int fd) {
  HANDLE handle = static_cast<HANDLE>(WindowsHandleOf(fd));
  LARGE_INTEGER size{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

int PlatformSyncFile(const char* path) {
  if (path == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kFileSync, path)) return Note(injected);
  // FlushFileBuffers needs a handle that may write.  A read-only file is
  // opened with its attribute cleared for the moment of the open.
  auto open = [path] {
    return CreateFileA(path, GENERIC_WRITE, kWindowsShareAll, nullptr, OPEN_EXISTING, kFileFlags, nullptr);
  };
  HANDLE handle = open();
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code != ERROR_ACCESS_DENIED || !IsReadOnly(path)) return Note(ErrnoFromWindowsError(code));
    SetReadOnly(path, false);
    handle = open();
    const DWORD again = GetLastError();
    SetReadOnly(path, true);
    if (handle == INVALID_HANDLE_VALUE) return Note(ErrnoFromWindowsError(again));
  }
  const int result = FlushHandle(handle);
  CloseHandle(handle);
  if (result != 0) Note(result);
  return result;
}

int PlatformRemoveFile(const char* path) {
  if (path == nullptr) return EINVAL;
  const int result = PastReadOnly(path, [&] { return DeleteFileA(path) != 0; });
  return result == 0 ? 0 : Note(result);
}

namespace {

int RenameByLink(const char* from, const char* to) {
  // CreateHardLinkA fails when `to` exists, so no file is ever replaced.
  if (!CreateHardLinkA(to, from, nullptr)) return Note(LastWindowsErrno());
  if (!DeleteFileA(from)) {
    const int e = LastWindowsErrno();
    (void)DeleteFileA(to);  // undo: both names lead to the same file
    return Note(e);
  }
  return 0;
}

}  // namespace

int PlatformRenameByLink(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kRename, from, to)) return Note(injected);
  return RenameByLink(from, to);
}

int PlatformRename(const char* from, const char* to, bool replace, bool writeThrough) {
  if (from == nullptr || to == nullptr) return EINVAL;
  if (writeThrough) {
    int r = PlatformSyncFile(from);
    if (r != 0) return r;
  }
  if (const int injected = InjectedFault(FaultOp::kRename, from, to)) return Note(injected);
  DWORD flags = MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
  if (replace) flags |= MOVEFILE_REPLACE_EXISTING;
  // Without MOVEFILE_REPLACE_EXISTING an existing `to` makes the move fail
  // (ERROR_ALREADY_EXISTS) in the same step.
  const int moved = PastReadOnly(replace ? to : nullptr, [&] { return MoveFileExA(from, to, flags) != 0; });
  if (moved != 0) return Note(moved);
  if (writeThrough) {
    int r = DirectoryFlushStandIn(to);
    if (r == 0 && !SameParent(from, to)) r = DirectoryFlushStandIn(from);
    if (r != 0) return Note(r);
  }
  return 0;
}

bool PlatformReplacesOpenFiles() { return false; }

int PlatformDuplicateFile(int fd) {
  // A reader's own handle on a file held open: it fails as an open would.
  if (const int injected = InjectedFault(FaultOp::kOpen, nullptr, nullptr, fd)) return Fail(injected);
  const int duplicate = ::_dup(fd);
  return duplicate < 0 ? Fail(errno != 0 ? errno : EBADF) : duplicate;
}

}  // namespace kalshift::platform
