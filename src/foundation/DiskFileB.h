// The foundation library's file class, through which both file formats read
// and write: open modes, a numbered error code for the last operation, the
// recorded file length, and transfers at an explicit 64-bit position or
// where the last one ended.  Every transfer reaches the system at an
// explicit offset (FileHandle), so reading a pipe or a terminal named as a
// file fails instead of consuming its input.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/FileHandle.h"

namespace kalshift::foundation {

// Message of a DiskFileB error code; a code this class does not produce
// gives the message of code 1.
const char* DiskFileErrorText(int code);

class DiskFileB {
 public:
  enum Mode { kReadOnly = 0, kWriteOnly = 1, kReadWrite = 2 };

  enum ErrorCode {
    kNoError = 0,
    kUnknownError = 1,
    kCloseError = 3,
    kCreateError = 5,
    kEndOfFile = 6,
    kFlushError = 8,
    kBadMode = 9,
    kNotReady = 10,
    kOpenError = 11,
    kReadError = 12,
    kSeekError = 15,
    kWriteError = 16,
  };

  DiskFileB() = default;
  DiskFileB(const DiskFileB&) = delete;
  DiskFileB& operator=(const DiskFileB&) = delete;
  ~DiskFileB();  // closes an open file

  // Each operation stores its result in Error() and returns it.

  // Opens an existing file, closing the one open before (a failed close is
  // returned and nothing is opened).  Every mode but read-only opens the
  // file for reading and writing; a mode outside Mode gives kBadMode and
  // leaves the file open but neither readable nor writable.
  [[nodiscard]] int Open(const char* path, int mode);
  // Opens, read-only, the file that `held` has open (through a handle of
  // its own), closing the one open before as Open does.
  [[nodiscard]] int OpenHeld(const FileHandle& held);
  // Creates a file that must not exist yet (an existing name, also a
  // dangling link, is refused), for reading and writing, with the
  // permission bits `permissions` less the umask.
  [[nodiscard]] int CreateNew(const char* path, uint32_t permissions);
  // Closing a closed file succeeds.  After a failed close (kCloseError) the
  // file is closed all the same.
  int Close();
  // Flushes the written data to the device; does nothing unless writable.
  [[nodiscard]] int Flush();
  // Position -1 continues where the last transfer or seek ended.  A short
  // read gives kEndOfFile when it stopped at the recorded length, else
  // kReadError; BytesRead() counts what was read either way.
  [[nodiscard]] int Read(void* buffer, uint32_t count, int64_t position = -1);
  // Bytes written past the recorded length lengthen it.
  [[nodiscard]] int Write(const void* buffer, uint32_t count, int64_t position = -1);
  // Origin 0 start, 1 current position, 2 end of file.  A failed seek
  // (kSeekError) leaves the position unchanged.
  [[nodiscard]] int Seek(int64_t offset, int origin);

  bool Ready() const { return handle_ != nullptr; }
  // The position has reached the recorded length (true when closed).
  bool AtEnd() const;
  int Error() const { return error_; }
  // The system's error number behind the last failed operation, 0 when it
  // failed without one (a short read at the end, a bad mode, no file).
  int SystemError() const { return systemError_; }
  uint32_t BytesRead() const { return bytesRead_; }
  // Size when opened (0 after CreateNew), lengthened by writes past it.
  int64_t FileLength() const { return fileLength_; }
  const char* ErrorText() const { return DiskFileErrorText(error_); }
  // Locks the open file through `lock` (FileLock::Take); kNoFile when closed.
  [[nodiscard]] platform::FileLock::Result Lock(platform::FileLock& lock, bool exclusive) const {
    return handle_ != nullptr ? handle_->Lock(lock, exclusive) : platform::FileLock::kNoFile;
  }

 private:
  [[nodiscard]] int SetError(int code) {
    systemError_ = code == kNoError ? 0 : SystemErrorNow();
    return error_ = code;
  }
  static int SystemErrorNow();
  // Takes `handle` as the open file; kBadMode for a mode outside Mode.
  [[nodiscard]] int Attach(std::unique_ptr<FileHandle> handle, int mode);

  std::unique_ptr<FileHandle> handle_;
  bool canRead_ = false;
  bool canWrite_ = false;
  int64_t fileLength_ = 0;
  int error_ = kNoError;
  int systemError_ = 0;
  uint32_t bytesRead_ = 0;
};

}  // namespace kalshift::foundation
