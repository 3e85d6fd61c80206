// The Windows system calls of the file layer (SystemFiles.h).  Descriptors
// are C run-time descriptors wrapping CreateFileA handles; positioned
// transfers use ReadFile and WriteFile with the offset in an OVERLAPPED.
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
//     disk.  Files.cpp still asks the fault seam about the directory flushes
//     where POSIX makes them.
#include "platform/Files.h"
#include "platform/SystemFiles.h"
#include "platform/windows/WindowsApi.h"

#include <io.h>

#include <cerrno>

#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsPathCalls.h"
#include "platform/windows/WindowsFiles.h"

namespace kalshift::platform {

namespace {

constexpr DWORD kFileFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS;

bool IsReadOnly(const char* path) {
  const DWORD attributes = Utf8GetFileAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void SetReadOnly(const char* path, bool readOnly) {
  const DWORD attributes = Utf8GetFileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  DWORD wanted = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (wanted != attributes) (void)Utf8SetFileAttributes(path, wanted);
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

// -1 with `error` in *out.
int Failed(int error, int* out) {
  *out = error;
  return -1;
}

// One ReadFile or WriteFile (`call`) of `size` bytes at `offset`.
template <typename Call>
int64_t Piece(intptr_t target, uint64_t size, uint64_t offset, int* error, Call call) {
  // The handle is synchronous: the OVERLAPPED only carries the offset.
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD moved = 0;
  if (!call(reinterpret_cast<HANDLE>(target), static_cast<DWORD>(size), &moved, &position)) {
    const DWORD code = GetLastError();
    // Reading at or past the end is the end, not an error.
    if (code == ERROR_HANDLE_EOF) return 0;
    return Failed(ErrnoFromWindowsError(code), error);
  }
  return moved;
}

}  // namespace

void SystemNoteError(int error) { errno = error; }

int SystemOpenFile(const char* path, bool writable, int* error) {
  HANDLE handle = Utf8CreateFile(path, GENERIC_READ | (writable ? GENERIC_WRITE : 0), kWindowsShareAll, nullptr,
                              OPEN_EXISTING, kFileFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A directory cannot be opened without backup semantics: report it
    // the way POSIX does.
    const DWORD attributes = Utf8GetFileAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Failed(EISDIR, error);
    }
    return Failed(ErrnoFromWindowsError(code), error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return Failed(EISDIR, error);
  }
  const int fd = WindowsAdoptHandle(handle, writable);
  return fd < 0 ? Failed(errno, error) : fd;
}

int SystemCreateExclusive(const char* path, uint32_t mode, int* error) {
  // The permission bits come down to one attribute: read-only when the
  // owner may not write.  The handle made here may write all the same.
  const DWORD attributes = (mode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  HANDLE handle = Utf8CreateFile(path, GENERIC_READ | GENERIC_WRITE, kWindowsShareAll, nullptr, CREATE_NEW,
                              attributes | FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A name taken by a directory is refused as existing, as on POSIX.
    if (code == ERROR_ACCESS_DENIED && Utf8GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES) {
      return Failed(EEXIST, error);
    }
    return Failed(ErrnoFromWindowsError(code), error);
  }
  const int fd = WindowsAdoptHandle(handle, true);
  if (fd < 0) {
    // The file was made but cannot be handed out: remove it again, so that
    // a failed exclusive create leaves nothing behind, as on POSIX (also
    // when it was made read-only).
    const int adoptError = errno;
    (void)PastReadOnly(path, [&] { return Utf8DeleteFile(path) != 0; });
    return Failed(adoptError, error);
  }
  return fd;
}

int SystemCloseFile(int fd) {
  // The run-time library releases the descriptor and its handle even when
  // the close reports an error, so it is never retried.
  if (::_close(fd) == 0) return 0;
  return NoteLastError(errno != 0 ? errno : EIO);
}

int SystemDuplicateFile(int fd, int* error) {
  const int duplicate = ::_dup(fd);
  return duplicate < 0 ? Failed(errno != 0 ? errno : EBADF, error) : duplicate;
}

intptr_t SystemTransferTarget(int fd) { return reinterpret_cast<intptr_t>(WindowsHandleOf(fd)); }

int64_t SystemReadPiece(intptr_t target, unsigned char* bytes, uint64_t size, uint64_t offset, int* error) {
  return Piece(target, size, offset, error,
               [bytes](HANDLE h, DWORD n, DWORD* moved, OVERLAPPED* at) { return ReadFile(h, bytes, n, moved, at); });
}

int64_t SystemWritePiece(intptr_t target, const unsigned char* bytes, uint64_t size, uint64_t offset, int* error) {
  return Piece(target, size, offset, error,
               [bytes](HANDLE h, DWORD n, DWORD* moved, OVERLAPPED* at) { return WriteFile(h, bytes, n, moved, at); });
}

int SystemFlushFile(int fd) {
  HANDLE handle = static_cast<HANDLE>(WindowsHandleOf(fd));
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  return FlushHandle(handle);
}

int64_t SystemFileSize(int fd) {
  HANDLE handle = static_cast<HANDLE>(WindowsHandleOf(fd));
  LARGE_INTEGER size{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

int SystemSyncFile(const char* path) {
  // FlushFileBuffers needs a handle that may write.  A read-only file is
  // opened with its attribute cleared for the moment of the open.
  auto open = [path] {
    return Utf8CreateFile(path, GENERIC_WRITE, kWindowsShareAll, nullptr, OPEN_EXISTING, kFileFlags, nullptr);
  };
  HANDLE handle = open();
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code != ERROR_ACCESS_DENIED || !IsReadOnly(path)) return ErrnoFromWindowsError(code);
    SetReadOnly(path, false);
    handle = open();
    const DWORD again = GetLastError();
    SetReadOnly(path, true);
    if (handle == INVALID_HANDLE_VALUE) return ErrnoFromWindowsError(again);
  }
  const int result = FlushHandle(handle);
  CloseHandle(handle);
  return result;
}

int SystemRemoveFile(const char* path) {
  return PastReadOnly(path, [&] { return Utf8DeleteFile(path) != 0; });
}

int SystemRenameByLink(const char* from, const char* to) {
  // CreateHardLinkA fails when `to` exists, so no file is ever replaced.
  if (!Utf8CreateHardLink(to, from)) return LastWindowsErrno();
  if (!Utf8DeleteFile(from)) {
    const int e = LastWindowsErrno();
    (void)Utf8DeleteFile(to);  // undo: both names lead to the same file
    return e;
  }
  return 0;
}

int SystemRename(const char* from, const char* to, bool replace) {
  DWORD flags = MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
  if (replace) flags |= MOVEFILE_REPLACE_EXISTING;
  // Without MOVEFILE_REPLACE_EXISTING an existing `to` makes the move fail
  // (ERROR_ALREADY_EXISTS) in the same step.
  return PastReadOnly(replace ? to : nullptr, [&] { return Utf8MoveFileEx(from, to, flags) != 0; });
}

bool SystemSameDirectory(const char* a, const char* b) {
  // Compared as written, either separator.
  return DirectoryOf(a) == DirectoryOf(b);
}

// MOVEFILE_WRITE_THROUGH has done this work.
int SystemFlushDirectory(const char*) { return 0; }

bool PlatformReplacesOpenFiles() { return false; }

}  // namespace kalshift::platform
