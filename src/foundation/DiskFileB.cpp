#include "foundation/DiskFileB.h"

#include <cstring>
#include <utility>

namespace {

const char* const kMessages[45] = {
    "Disk file exception: No errors reported",
    "Disk file exception: An unknown error occurred",
    "Disk file exception: Buffer overflow",
    "Disk file exception: Error closing the file",
    "Disk file exception: Could not copy the specified file",
    "Disk file exception: Could not create the specified file",
    "Disk file exception: End of file error occurred",
    "Disk file exception: The file/directory does not exist",
    "Disk file exception: Error flushing the file buffers",
    "Disk file exception: An bad/invalid access mode was specified",
    "Disk file exception: File not ready (failed or closed file)",
    "Disk file exception: Cannot open the specified file",
    "Disk file exception: A fatal file read error occurred",
    "Disk file exception: Could remove the specified file",
    "Disk file exception: Could not rename the specified file",
    "Disk file exception: An error occurred during a seek operation",
    "Disk file exception: A fatal file write error occurred",
    "Disk file exception: Could not change directory",
    "Disk file exception: Could not create the specified directory",
    "Disk file exception: Could not remove the specified directory",
    "Disk file exception: Cannot open the source file of a copy",
    "Disk file exception: Cannot create the target file of a copy",
    "Disk file exception: Error reading the source file of a copy",
    "Disk file exception: Error writing the target file of a copy",
    "Disk file exception: The target file of a copy already exists",
    "Disk file exception: The copy differs from its source",
    "Disk file exception: Could not compute the file checksum",
    "Disk file exception: The file checksum does not match",
    "Disk file exception: The stored checksum is missing",
    "Disk file exception: The stored checksum is unreadable",
    "Disk file exception: Could not read the file timestamp",
    "Disk file exception: Could not set the file timestamp",
    "Disk file exception: The file timestamp is invalid",
    "Disk file exception: The file timestamps do not match",
    "Disk file exception: The file sizes do not match",
    "Disk file exception: The file name is empty",
    "Disk file exception: The file name is too long",
    "Disk file exception: The file name holds invalid characters",
    "Disk file exception: The file name is reserved",
    "Disk file exception: The directory name is too long",
    "Disk file exception: The path is not absolute",
    "Disk file exception: The path is not relative",
    "Disk file exception: The file names do not match",
    "Disk file exception: The name is a directory, not a file",
    "Disk file exception: The name is a file, not a directory",
};

}  // namespace

const char* DiskFileErrorText(int code) {
  if (code < 0 || code > 44) code = DiskFileB::kUnknownError;
  return kMessages[code];
}

DiskFileB::DiskFileB() { name_[0] = '\0'; }

DiskFileB::~DiskFileB() { Close(); }

void DiskFileB::SetAccess(int mode) {
  canRead_ = (mode == kReadOnly || mode == kReadWrite) ? 1 : 0;
  canWrite_ = (mode == kWriteOnly || mode == kReadWrite) ? 1 : 0;
}

void DiskFileB::ResetState() {
  handle_.reset();
  openFlag_ = 0;
  readyFlag_ = 0;
  canRead_ = 0;
  canWrite_ = 0;
  fileLength_ = 0;
  bytesRead_ = 0;
  bytesWritten_ = 0;
  lastOperation_ = kOpNone;
}

int DiskFileB::Open(const char* path, int mode, int positionFlag) {
  int closed = Close();
  if (closed != kNoError) return closed;
  if (path == nullptr) return SetError(kOpenError);
  // Every mode but read-only opens for reading and writing; the mode check
  // comes after, with the file open.
  handle_ = FileHandle::Open(path, mode == kReadOnly);
  if (handle_ == nullptr) return SetError(kOpenError);
  std::strncpy(name_, path, sizeof(name_) - 1);
  name_[sizeof(name_) - 1] = '\0';
  int64_t size = handle_->Size();
  fileLength_ = size < 0 ? 0 : size;
  openFlag_ = 1;
  readyFlag_ = 1;
  SetAccess(mode);
  if (mode != kReadOnly && mode != kWriteOnly && mode != kReadWrite) return SetError(kBadMode);
  if (positionFlag == kAtEnd) return SeekToEnd(false);
  return SetError(kNoError);
}

int DiskFileB::Create(const char* path) {
  int closed = Close();
  if (closed != kNoError) return closed;
  if (path == nullptr) return SetError(kCreateError);
  handle_ = FileHandle::Create(path);
  if (handle_ == nullptr) return SetError(kCreateError);
  std::strncpy(name_, path, sizeof(name_) - 1);
  name_[sizeof(name_) - 1] = '\0';
  fileLength_ = 0;
  openFlag_ = 1;
  readyFlag_ = 1;
  SetAccess(kReadWrite);
  return SetError(kNoError);
}

int DiskFileB::Attach(std::unique_ptr<FileHandle> handle, int mode) {
  int closed = Close();
  if (closed != kNoError) return closed;
  if (handle == nullptr) return SetError(kNotReady);
  handle_ = std::move(handle);
  name_[0] = '\0';
  int64_t end = handle_->Seek(0, 2);
  fileLength_ = end < 0 ? 0 : end;
  handle_->Seek(0, 0);
  openFlag_ = 1;
  readyFlag_ = 1;
  SetAccess(mode);
  if (mode != kReadOnly && mode != kWriteOnly && mode != kReadWrite) return SetError(kBadMode);
  return SetError(kNoError);
}

int DiskFileB::Close() {
  if (Ready()) {
    name_[0] = '\0';
    openFlag_ = 0;
    if (handle_ != nullptr && handle_->Close() != 0) {
      readyFlag_ = 0;
      return SetError(kCloseError);
    }
  }
  ResetState();
  return SetError(kNoError);
}

int DiskFileB::Rewind(bool flush) {
  if (!Ready()) return SetError(kNotReady);
  if (flush && Flush() != kNoError) return error_;
  if (handle_->Seek(0, 0) < 0) return SetError(kSeekError);
  lastOperation_ = kOpSeek;
  return SetError(kNoError);
}

int DiskFileB::SeekToEnd(bool flush) {
  if (!Ready()) return SetError(kNotReady);
  if (flush && Flush() != kNoError) return error_;
  if (handle_->Seek(fileLength_, 0) < 0) return SetError(kSeekError);
  lastOperation_ = kOpSeek;
  return SetError(kNoError);
}

int DiskFileB::Flush() {
  if (Ready() && canWrite_) {
    if (handle_->Flush() != 0) return SetError(kFlushError);
    handle_->Seek(0, 1);
  }
  return SetError(kNoError);
}

int64_t DiskFileB::Tell() {
  if (!Ready()) {
    SetError(kNotReady);
    return -1;
  }
  return handle_->Tell();
}

bool DiskFileB::AtEnd() const {
  if (handle_ == nullptr) return true;
  return handle_->Tell() >= fileLength_;
}

int DiskFileB::Read(void* buffer, uint32_t count, int64_t position) {
  if (!Ready() || !canRead_) return SetError(kReadError);
  if (position == -1) {
    if (lastOperation_ == kOpWrite) handle_->Seek(0, 1);
  } else if (handle_->Seek(position, 0) < 0) {
    return SetError(kSeekError);
  }
  if (buffer == nullptr && count > 0) return SetError(kReadError);
  uint64_t done = handle_->Read(buffer, count);
  bytesRead_ = static_cast<uint32_t>(done);
  if (done == count) {
    lastOperation_ = kOpRead;
    return SetError(kNoError);
  }
  return SetError(AtEnd() ? kEndOfFile : kReadError);
}

int DiskFileB::Write(const void* buffer, uint32_t count, int64_t position) {
  if (!Ready() || !canWrite_) return SetError(kWriteError);
  if (position == -1) {
    if (lastOperation_ == kOpRead) handle_->Seek(0, 1);
  } else if (handle_->Seek(position, 0) < 0) {
    return SetError(kSeekError);
  }
  if (buffer == nullptr && count > 0) return SetError(kWriteError);
  uint64_t done = handle_->Write(buffer, count);
  bytesWritten_ = static_cast<uint32_t>(done);
  // Bytes written over existing ones do not lengthen the file.
  const int64_t end = handle_->Tell();
  if (end > fileLength_) fileLength_ = end;
  if (done == count) {
    lastOperation_ = kOpWrite;
    return SetError(kNoError);
  }
  return SetError(kWriteError);
}

int DiskFileB::Seek(int64_t offset, int origin) {
  if (!Ready()) return SetError(kNotReady);
  if (origin < 0 || origin > 2 || handle_->Seek(offset, origin) < 0) return SetError(kSeekError);
  lastOperation_ = kOpSeek;
  return SetError(kNoError);
}

int64_t DiskFileB::SetPosition(int64_t position) {
  if (position == -1) return Tell();
  int64_t current = Tell();
  if (current < 0) return -1;
  if (position > current) {
    Seek(position - current, 1);
  } else {
    Seek(position, 0);
  }
  return Tell();
}

int DiskFileB::ReadLine(char* buffer, uint32_t size, char delimiter, bool strip) {
  if (buffer == nullptr || size == 0) return SetError(kBufferOverflow);
  uint32_t stored = 0;
  int result = kNoError;
  while (stored < size - 1) {
    char c;
    result = Read(&c, 1, -1);
    if (result != kNoError) break;
    buffer[stored++] = c;
    if (c == delimiter) break;
  }
  buffer[stored] = '\0';
  if (result == kEndOfFile) result = kNoError;
  if (strip && stored < size - 1) {
    for (uint32_t i = 0; i < stored; ++i) {
      if (buffer[i] == '\r' || buffer[i] == '\n') buffer[i] = '\0';
    }
  }
  return SetError(result);
}

int DiskFileB::ReadByte(uint8_t* destination) {
  int result = Read(destination, 1, -1);
  if (result == kEndOfFile) result = SetError(kNoError);
  return result;
}

int DiskFileB::WriteByte(uint8_t byte) { return Write(&byte, 1, -1); }
