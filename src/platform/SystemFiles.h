// The system's half of the file calls of Files.h, used by Files.cpp alone:
// posix/Files.cpp and windows/Files.cpp define these with the system calls
// only.  Files.cpp has checked the arguments (paths are not null,
// descriptors not negative, but for SystemDuplicateFile, which gets the
// caller's descriptor as it is) and asked the fault seam before any of them
// runs.
//
// Status results are 0 or the error number, which Files.cpp records as the
// last error.  Descriptor results are the new descriptor, or -1 with the
// error number in *error.  Where a function records the error itself, it
// says so.
#pragma once

#include <cstdint>
#include <string>

namespace kalshift::platform {

// Records `error` as the last error (PlatformLastError) and returns it: the
// one way the file calls set it.  Defined in Files.cpp.
int NoteLastError(int error);
// What the system keeps besides, for every error NoteLastError records:
// nothing on POSIX (errno holds a failed system call's error already, and a
// refused argument or an injected fault leaves errno alone); errno set to it
// on Windows, as the Windows calls always did.
void SystemNoteError(int error);

// The directory that holds `path`, as written: "." for a bare name, the
// separator itself for a name in the root.  Defined in Files.cpp.
std::string DirectoryOf(const char* path);

[[nodiscard]] int SystemOpenFile(const char* path, bool writable, int* error);
[[nodiscard]] int SystemCreateExclusive(const char* path, uint32_t mode, int* error);
// What PlatformCloseFile returns; a failure is recorded here.
[[nodiscard]] int SystemCloseFile(int fd);
[[nodiscard]] int SystemDuplicateFile(int fd, int* error);

// A positioned transfer goes to the system in pieces of at most kMaxPiece
// bytes.  The target is what the pieces are made on (the descriptor on
// POSIX, its handle on Windows), or -1 when `fd` has none.
constexpr uint64_t kMaxPiece = uint64_t{1} << 30;
[[nodiscard]] intptr_t SystemTransferTarget(int fd);
// One piece of at most kMaxPiece bytes at `offset`, repeated when
// interrupted: the number of bytes moved (0 at the end of the file), or -1
// with the error number in *error.
[[nodiscard]] int64_t SystemReadPiece(intptr_t target, unsigned char* bytes, uint64_t size, uint64_t offset,
                                      int* error);
[[nodiscard]] int64_t SystemWritePiece(intptr_t target, const unsigned char* bytes, uint64_t size, uint64_t offset,
                                       int* error);

[[nodiscard]] int SystemFlushFile(int fd);             // status
[[nodiscard]] int64_t SystemFileSize(int fd);          // -1 on failure, nothing recorded
[[nodiscard]] int SystemSyncFile(const char* path);    // status
[[nodiscard]] int SystemRemoveFile(const char* path);  // status

// The rename alone, replacing `to` or never (status).  The flushes of
// PlatformRename's write-through are made around it by Files.cpp.
[[nodiscard]] int SystemRename(const char* from, const char* to, bool replace);
[[nodiscard]] int SystemRenameByLink(const char* from, const char* to);  // status
// True when `a` and `b` are in one directory as written, so that a
// write-through rename flushes only that one.  Each system compares in its
// own way (see the definitions).
[[nodiscard]] bool SystemSameDirectory(const char* a, const char* b);
// Flushes the list of entries of `directory` to the device after a rename
// (status).  Windows has no such flush: the rename was written through.
[[nodiscard]] int SystemFlushDirectory(const char* directory);

}  // namespace kalshift::platform
