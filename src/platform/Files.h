// File access of the platform layer, on every system: opening and exclusive
// creation of files under integer descriptors, positioned transfers,
// flushing to the device, removal and renames.  Descriptor results are -1
// on failure with the reason in PlatformLastError(); status results are 0 on
// success or the error number (an errno value on every system).
//
// Files.cpp checks the arguments and asks the fault seam once for both
// systems; posix/Files.cpp and windows/Files.cpp make the system calls
// (SystemFiles.h).
#pragma once

#include <cstdint>

namespace kalshift::platform {

constexpr int kPlatformNoFile = -1;

// The error number of the last failed call declared here, per thread.
[[nodiscard]] int PlatformLastError();
// Sets it to 0, so that a failure afterwards with no system reason (a short
// read at the end of a file) is not mistaken for an earlier one.
void PlatformResetLastError();

// Opens an existing regular file, read-only or for reading and writing.
// Directories are refused (EISDIR).
[[nodiscard]] int PlatformOpenFile(const char* path, bool writable);
// Creates a file that must not exist yet, for reading and writing, with the
// permission bits `mode` less the umask (on Windows only the owner's write
// bit counts: without it the file is made read-only).  EEXIST when the path
// exists, also as a dangling link.
[[nodiscard]] int PlatformCreateExclusive(const char* path, uint32_t mode);
[[nodiscard]] int PlatformCloseFile(int fd);  // the descriptor is released even on failure
// A new descriptor for the file open under `fd` (closed on exec on POSIX);
// -1 on failure.
[[nodiscard]] int PlatformDuplicateFile(int fd);

// Transfer `count` bytes at `offset`, continuing after short transfers and
// interruptions; stop at the first failure or zero-byte transfer.  Return the
// number of bytes done.
[[nodiscard]] uint64_t PlatformReadAt(int fd, void* buffer, uint64_t count, uint64_t offset);
[[nodiscard]] uint64_t PlatformWriteAt(int fd, const void* buffer, uint64_t count, uint64_t offset);

[[nodiscard]] int PlatformFlushFile(int fd);     // the file's data to the device (fsync)
[[nodiscard]] int64_t PlatformFileSize(int fd);  // -1 on failure
// Opens `path`, flushes its data to the device and closes it.
[[nodiscard]] int PlatformSyncFile(const char* path);
// Removes a file (not a directory).
[[nodiscard]] int PlatformRemoveFile(const char* path);

// Renames `from` to `to`.  Without `replace` an existing `to` is never
// overwritten (EEXIST): the check and the rename are one atomic step.  With
// `writeThrough` the file is flushed to the device before the rename and the
// directories holding both names after it, so that the new name survives a
// crash once this returns 0.
[[nodiscard]] int PlatformRename(const char* from, const char* to, bool replace, bool writeThrough);
// The no-replace rename by hard link and unlink, which PlatformRename falls
// back on when the file system cannot rename without replacing.
[[nodiscard]] int PlatformRenameByLink(const char* from, const char* to);
// True when a rename may replace a file that is still open (POSIX); false
// where an open file blocks its replacement (Windows, without the POSIX
// rename semantics of recent NTFS).
[[nodiscard]] bool PlatformReplacesOpenFiles();

}  // namespace kalshift::platform
