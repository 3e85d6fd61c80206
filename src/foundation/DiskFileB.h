// The foundation library's file class: open modes, a numbered error code for
// the last operation, a recorded file length, and reads and writes that
// continue where the last operation ended unless given a position.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/FileHandle.h"

// Message of a DiskFileB error code; codes outside 0..44 give the message of
// code 1.
const char* DiskFileErrorText(int code);

class DiskFileB {
 public:
  enum Mode { kReadOnly = 0, kWriteOnly = 1, kReadWrite = 2 };
  // Position flag of Open that places the file at its end.
  static constexpr int kAtEnd = 5;

  enum ErrorCode {
    kNoError = 0,
    kUnknownError = 1,
    kBufferOverflow = 2,
    kCloseError = 3,
    kCreateError = 5,
    kEndOfFile = 6,
    kNoSuchPath = 7,
    kFlushError = 8,
    kBadMode = 9,
    kNotReady = 10,
    kOpenError = 11,
    kReadError = 12,
    kRemoveError = 13,
    kRenameError = 14,
    kSeekError = 15,
    kWriteError = 16,
    kChangeDirectoryError = 17,
    kMakeDirectoryError = 18,
    kRemoveDirectoryError = 19,
  };

  enum Operation { kOpRead = 0, kOpWrite = 1, kOpSeek = 2, kOpNone = 3 };

  DiskFileB();
  DiskFileB(const DiskFileB&) = delete;
  DiskFileB& operator=(const DiskFileB&) = delete;
  virtual ~DiskFileB();

  // Each of these stores its result in the error code and returns it.
  virtual int Open(const char* path, int mode, int positionFlag = 0);
  virtual int Create(const char* path);
  virtual int Attach(std::unique_ptr<FileHandle> handle, int mode);
  virtual int Close();
  virtual int Rewind(bool flush = false);
  virtual int SeekToEnd(bool flush = false);
  virtual int Flush();
  virtual int64_t Tell();  // -1 (error 10) when not ready
  // Reads up to size - 1 bytes through the delimiter, which stays in the
  // line; always zero-terminates.  With strip, a line that ended before the
  // buffer filled has every CR and LF replaced by a zero byte.
  virtual int ReadLine(char* buffer, uint32_t size, char delimiter = '\n', bool strip = false);
  virtual int ReadByte(uint8_t* destination);
  virtual int WriteByte(uint8_t byte);
  // Position -1 continues at the current position.
  virtual int Read(void* buffer, uint32_t count, int64_t position = -1);
  virtual int Write(const void* buffer, uint32_t count, int64_t position = -1);
  virtual int Seek(int64_t offset, int origin);
  // -1 only queries; returns the position afterwards.
  virtual int64_t SetPosition(int64_t position);

  bool Ready() const { return openFlag_ == 1 && readyFlag_ == 1; }
  bool AtEnd() const;
  int Error() const { return error_; }
  uint32_t BytesRead() const { return bytesRead_; }
  uint32_t BytesWritten() const { return bytesWritten_; }
  int64_t FileLength() const { return fileLength_; }
  int LastOperation() const { return lastOperation_; }
  const char* Name() const { return name_; }
  const char* ErrorText() const { return DiskFileErrorText(error_); }
  static const char* ErrorText(int code) { return DiskFileErrorText(code); }

 private:
  int SetError(int code) { return error_ = code; }
  void SetAccess(int mode);
  void ResetState();

  std::unique_ptr<FileHandle> handle_;
  char name_[1024];
  int openFlag_ = 0;
  int readyFlag_ = 0;
  int canRead_ = 0;
  int canWrite_ = 0;
  int64_t fileLength_ = 0;
  int error_ = kNoError;
  int lastOperation_ = kOpNone;
  uint32_t bytesRead_ = 0;
  uint32_t bytesWritten_ = 0;
};
