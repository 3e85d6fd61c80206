// The portable half of the file calls of Files.h: the checks of the
// arguments, the questions to the fault seam, the last error and what every
// system does alike.  The system calls are those of SystemFiles.h.
#include "platform/Files.h"

#include <cerrno>
#include <string>

#include "platform/FaultSeam.h"
#include "platform/PathSeparator.h"
#include "platform/SystemFiles.h"

namespace kalshift::platform {

namespace {

// Kept per thread, so a failure in one thread never replaces the reason another thread is about to
// read. Success does not clear it.
thread_local int lastError = 0;

// kPlatformNoFile, with `error` recorded.
int NoFile(int error) {
  NoteLastError(error);
  return kPlatformNoFile;
}

// The largest offset that still fits a signed 64-bit file position.
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

// The positioned transfer loop shared by reads and writes: asks `piece` for
// what remains, at most kMaxPiece bytes at a time, until all is done, a
// piece fails or moves nothing.
template <typename Bytes, typename Piece>
uint64_t TransferAt(int fd, Bytes* bytes, uint64_t count, uint64_t offset, Piece piece) {
  if (fd < 0 || bytes == nullptr) return 0;
  // Looked up once for the whole transfer; every piece then uses the same target.
  const intptr_t target = SystemTransferTarget(fd);
  if (target == -1) {
    NoteLastError(EBADF);
    return 0;
  }
  uint64_t done = 0;
  while (done < count) {
    const uint64_t at = offset + done;
    // Stops when offset + done wraps around or passes the largest offset. No error is recorded:
    // the caller only sees a count shorter than it asked for.
    if (at < offset || at > kMaxOffset) break;
    uint64_t size = count - done;
    if (size > kMaxPiece) size = kMaxPiece;
    int error = 0;
    const int64_t moved = piece(target, bytes + done, size, at, &error);
    // Only a negative result carries an error. Zero bytes, as at the end of a file, end the loop
    // with the last error untouched, so a caller that must tell the two apart resets it first.
    if (moved < 0) NoteLastError(error);
    if (moved <= 0) break;
    // A short piece is continued where it stopped: of 10 bytes at offset 100, if 4 are moved, the
    // next round asks for 6 at 104.
    done += static_cast<uint64_t>(moved);
  }
  return done;
}

// Flushes the directory that holds `path` after a rename.
int FlushDirectoryOf(const char* path) {
  const std::string directory = DirectoryOf(path);
  // The seam is given the directory, not the renamed file.
  if (const int injected = InjectedFault(FaultOp::kDirectorySync, directory.c_str())) return injected;
  return SystemFlushDirectory(directory.c_str());
}

}  // namespace

// Hands the error back so that a caller can record and return it in one statement.
int NoteLastError(int error) {
  lastError = error;
  SystemNoteError(error);
  return error;
}

// Cuts at the last separator: "a/b" gives "a", "b" gives "." and "/b" gives "/". `path` must not
// be null.
std::string DirectoryOf(const char* path) {
  const char* separator = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (IsPlatformSeparator(*p)) separator = p;
  }
  if (separator == nullptr) return ".";
  // The separator is itself the root here; cutting before it would leave an empty name.
  if (separator == path) return std::string(1, *separator);
  return std::string(path, static_cast<size_t>(separator - path));
}

int PlatformLastError() { return lastError; }

void PlatformResetLastError() { lastError = 0; }

int PlatformOpenFile(const char* path, bool writable) {
  if (path == nullptr) return NoFile(EINVAL);
  if (const int injected = InjectedFault(FaultOp::kOpen, path)) return NoFile(injected);
  int error = 0;
  const int fd = SystemOpenFile(path, writable, &error);
  return fd < 0 ? NoFile(error) : fd;
}

int PlatformCreateExclusive(const char* path, uint32_t mode) {
  if (path == nullptr) return NoFile(EINVAL);
  if (const int injected = InjectedFault(FaultOp::kCreate, path)) return NoFile(injected);
  int error = 0;
  const int fd = SystemCreateExclusive(path, mode, &error);
  return fd < 0 ? NoFile(error) : fd;
}

int PlatformCloseFile(int fd) {
  if (fd < 0) return EBADF;
  return SystemCloseFile(fd);
}

int PlatformDuplicateFile(int fd) {
  // A reader's own handle on a file held open: it fails as an open would.
  if (const int injected = InjectedFault(FaultOp::kOpen, nullptr, nullptr, fd)) return NoFile(injected);
  int error = 0;
  const int duplicate = SystemDuplicateFile(fd, &error);
  return duplicate < 0 ? NoFile(error) : duplicate;
}

uint64_t PlatformReadAt(int fd, void* buffer, uint64_t count, uint64_t offset) {
  // Asked once per call, not per piece, so an injected fault means that no byte was moved.
  if (const int injected = InjectedFault(FaultOp::kRead, nullptr, nullptr, fd)) {
    NoteLastError(injected);
    return 0;
  }
  return TransferAt(fd, static_cast<unsigned char*>(buffer), count, offset, SystemReadPiece);
}

uint64_t PlatformWriteAt(int fd, const void* buffer, uint64_t count, uint64_t offset) {
  if (const int injected = InjectedFault(FaultOp::kWrite, nullptr, nullptr, fd)) {
    NoteLastError(injected);
    return 0;
  }
  return TransferAt(fd, static_cast<const unsigned char*>(buffer), count, offset, SystemWritePiece);
}

int PlatformFlushFile(int fd) {
  if (fd < 0) return EBADF;
  if (const int injected = InjectedFault(FaultOp::kFileSync, nullptr, nullptr, fd)) return NoteLastError(injected);
  const int result = SystemFlushFile(fd);
  return result == 0 ? 0 : NoteLastError(result);
}

int64_t PlatformFileSize(int fd) { return fd < 0 ? -1 : SystemFileSize(fd); }

int PlatformSyncFile(const char* path) {
  if (path == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kFileSync, path)) return NoteLastError(injected);
  const int result = SystemSyncFile(path);
  return result == 0 ? 0 : NoteLastError(result);
}

int PlatformRemoveFile(const char* path) {
  if (path == nullptr) return EINVAL;
  const int result = SystemRemoveFile(path);
  return result == 0 ? 0 : NoteLastError(result);
}

int PlatformRenameByLink(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kRename, from, to)) return NoteLastError(injected);
  const int result = SystemRenameByLink(from, to);
  return result == 0 ? 0 : NoteLastError(result);
}

int PlatformRename(const char* from, const char* to, bool replace, bool writeThrough) {
  if (from == nullptr || to == nullptr) return EINVAL;
  if (writeThrough) {
    // Data goes to the device before the name changes; otherwise a crash could leave `to` naming
    // incomplete content. A failure here leaves both names as they were, and PlatformSyncFile has
    // already recorded any system error.
    const int synced = PlatformSyncFile(from);
    if (synced != 0) return synced;
  }
  if (const int injected = InjectedFault(FaultOp::kRename, from, to)) return NoteLastError(injected);
  if (const int renamed = SystemRename(from, to, replace)) return NoteLastError(renamed);
  if (writeThrough) {
    int flushed = FlushDirectoryOf(to);
    // A rename within one directory needs a single flush. Across two, the one that gained the name
    // goes first, and the other is skipped if that fails.
    if (flushed == 0 && !SystemSameDirectory(from, to)) flushed = FlushDirectoryOf(from);
    // The rename has already happened by now, so an error from here does not mean that `from`
    // still exists.
    if (flushed != 0) return NoteLastError(flushed);
  }
  return 0;
}

}  // namespace kalshift::platform
