// Owner of one open file descriptor with its own 64-bit position, behind
// DiskFileB.  Every transfer is issued at an explicit offset, so the handle
// never depends on a position kept by the system.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/FileLock.h"

namespace kalshift::foundation {

class FileHandle {
 public:
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();  // closes the file if Close has not

  // Opens an existing file read-only or for reading and writing.  Null on
  // failure.
  static std::unique_ptr<FileHandle> Open(const char* path, bool readOnly);
  // Creates a file that must not exist yet, open for reading and writing,
  // with the permission bits `mode` less the umask.
  static std::unique_ptr<FileHandle> CreateNew(const char* path, uint32_t mode);
  // A handle of its own (a duplicate descriptor, position 0) on the open
  // file of descriptor `fd` (which stays its owner's), or of this handle:
  // it stays the file read however its path changes.  Null on failure.
  static std::unique_ptr<FileHandle> DuplicateOf(int fd);
  [[nodiscard]] std::unique_ptr<FileHandle> Duplicate() const { return DuplicateOf(fd_); }

  // 0, or 1 when closing failed.  Either way the file is no longer usable;
  // the owner deletes the object after a successful close.
  [[nodiscard]] int Close();
  [[nodiscard]] int Flush();  // 0, or 1 when the data could not be flushed to the device

  // Transfer at the current position, which advances by the count done.
  [[nodiscard]] uint64_t Read(void* buffer, uint64_t count);
  [[nodiscard]] uint64_t Write(const void* buffer, uint64_t count);
  // Transfer at `position`; the current position is left unchanged.
  [[nodiscard]] uint64_t ReadAt(void* buffer, uint64_t count, uint64_t position) const;
  [[nodiscard]] uint64_t WriteAt(const void* buffer, uint64_t count, uint64_t position);

  // Origin 0 start, 1 current position, 2 end of file.  The new position, or
  // -1 (position unchanged) for a bad origin, an unreadable size or a
  // negative or overflowing result.
  [[nodiscard]] int64_t Seek(int64_t offset, int origin);
  int64_t Tell() const;  // -1 when the file is closed
  int64_t Size() const;  // current size of the open file, or -1
  // Locks the open file through `lock`'s own duplicate of the descriptor.
  [[nodiscard]] platform::FileLock::Result Lock(platform::FileLock& lock, bool exclusive) const;

 private:
  explicit FileHandle(int fd) : fd_(fd) {}
  static std::unique_ptr<FileHandle> Adopt(int fd);

  int fd_;
  uint64_t position_ = 0;
};

}  // namespace kalshift::foundation
