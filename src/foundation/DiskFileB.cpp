/*
 * Turns file operations into numbered results over one owned FileHandle. Open, OpenHeld and
 * CreateNew share a path: close what is open, obtain a handle, and pass it to Attach, which
 * records the length and sets the flags that Read and Write test before using the handle.
 * Operations that reach the system clear its last error first and finish in SetError, which picks
 * that error up for any code but kNoError. A failure found without a system call therefore reports
 * system error 0.
 */
#include "foundation/DiskFileB.h"

#include <utility>

#include "platform/Files.h"

using namespace kalshift::platform;

namespace kalshift::foundation {

const char* DiskFileErrorText(int code) {
  switch (code) {
    case DiskFileB::kNoError:
      return "Disk file exception: No errors reported";
    case DiskFileB::kCloseError:
      return "Disk file exception: Error closing the file";
    case DiskFileB::kCreateError:
      return "Disk file exception: Could not create the specified file";
    case DiskFileB::kEndOfFile:
      return "Disk file exception: End of file error occurred";
    case DiskFileB::kFlushError:
      return "Disk file exception: Error flushing the file buffers";
    case DiskFileB::kBadMode:
      return "Disk file exception: An bad/invalid access mode was specified";
    case DiskFileB::kNotReady:
      return "Disk file exception: File not ready (failed or closed file)";
    case DiskFileB::kOpenError:
      return "Disk file exception: Cannot open the specified file";
    case DiskFileB::kReadError:
      return "Disk file exception: A fatal file read error occurred";
    case DiskFileB::kSeekError:
      return "Disk file exception: An error occurred during a seek operation";
    case DiskFileB::kWriteError:
      return "Disk file exception: A fatal file write error occurred";
    default:
      return "Disk file exception: An unknown error occurred";
  }
}

int DiskFileB::SystemErrorNow() { return PlatformLastError(); }

// A writer closes and checks the file itself; here nothing is left to report to.
DiskFileB::~DiskFileB() { (void)Close(); }

int DiskFileB::Attach(std::unique_ptr<FileHandle> handle, int mode) {
  handle_ = std::move(handle);
  const int64_t size = handle_->Size();
  // Size gives -1 when it cannot tell; recording 0 keeps fileLength_ non-negative for the
  // comparisons in AtEnd and Write.
  fileLength_ = size < 0 ? 0 : size;
  canRead_ = mode == kReadOnly || mode == kReadWrite;
  canWrite_ = mode == kWriteOnly || mode == kReadWrite;
  if (mode != kReadOnly && mode != kWriteOnly && mode != kReadWrite) return SetError(kBadMode);
  return SetError(kNoError);
}

int DiskFileB::Open(const char* path, int mode) {
  PlatformResetLastError();
  const int closed = Close();
  if (closed != kNoError) return closed;
  // A null path makes no system call and ends as kOpenError. A mode outside Mode is not refused
  // here: it opens for writing too, and Attach then rejects it.
  std::unique_ptr<FileHandle> handle = path != nullptr ? FileHandle::Open(path, mode == kReadOnly) : nullptr;
  if (handle == nullptr) return SetError(kOpenError);
  return Attach(std::move(handle), mode);
}

int DiskFileB::OpenHeld(const FileHandle& held) {
  PlatformResetLastError();
  const int closed = Close();
  if (closed != kNoError) return closed;
  std::unique_ptr<FileHandle> handle = held.Duplicate();
  if (handle == nullptr) return SetError(kOpenError);
  return Attach(std::move(handle), kReadOnly);
}

int DiskFileB::CreateNew(const char* path, uint32_t permissions) {
  PlatformResetLastError();
  const int closed = Close();
  if (closed != kNoError) return closed;
  std::unique_ptr<FileHandle> handle = path != nullptr ? FileHandle::CreateNew(path, permissions) : nullptr;
  if (handle == nullptr) return SetError(kCreateError);
  return Attach(std::move(handle), kReadWrite);
}

int DiskFileB::Close() {
  int result = kNoError;
  if (handle_ != nullptr) {
    PlatformResetLastError();
    // Closed explicitly because the handle's destructor would drop the result.
    if (handle_->Close() != 0) result = kCloseError;
  }
  handle_.reset();
  canRead_ = canWrite_ = false;
  fileLength_ = 0;
  bytesRead_ = 0;
  return SetError(result);
}

int DiskFileB::Flush() {
  PlatformResetLastError();
  if (Ready() && canWrite_ && handle_->Flush() != 0) return SetError(kFlushError);
  return SetError(kNoError);
}

// Compares with the recorded length, so growth of the file by another writer goes unnoticed.
bool DiskFileB::AtEnd() const { return handle_ == nullptr || handle_->Tell() >= fileLength_; }

int DiskFileB::Read(void* buffer, uint32_t count, int64_t position) {
  PlatformResetLastError();
  // Cleared before the checks, so a refused read does not leave the previous count behind.
  bytesRead_ = 0;
  if (!Ready() || !canRead_) return SetError(kReadError);
  // Only -1 means "continue"; -2 goes to the handle's Seek, which refuses a negative target.
  if (position != -1 && handle_->Seek(position, 0) < 0) return SetError(kSeekError);
  if (buffer == nullptr && count > 0) return SetError(kReadError);
  bytesRead_ = static_cast<uint32_t>(handle_->Read(buffer, count));
  if (bytesRead_ == count) return SetError(kNoError);
  // The position has already advanced by what was read. With a length of 100, asking for 40 bytes
  // at 80 and getting 20 ends at 100, so kEndOfFile; getting only 10 ends at 90, so kReadError.
  return SetError(AtEnd() ? kEndOfFile : kReadError);
}

int DiskFileB::Write(const void* buffer, uint32_t count, int64_t position) {
  PlatformResetLastError();
  if (!Ready() || !canWrite_) return SetError(kWriteError);
  if (position != -1 && handle_->Seek(position, 0) < 0) return SetError(kSeekError);
  if (buffer == nullptr && count > 0) return SetError(kWriteError);
  const uint64_t done = handle_->Write(buffer, count);
  // Bytes written over existing ones do not lengthen the file.
  const int64_t end = handle_->Tell();
  // Uses the position reached, not count, so a write that stopped short still records its part.
  // With a length of 100, 30 bytes at 50 change nothing, while 30 at 90 make it 120.
  if (end > fileLength_) fileLength_ = end;
  return SetError(done == count ? kNoError : kWriteError);
}

int DiskFileB::Seek(int64_t offset, int origin) {
  PlatformResetLastError();
  if (!Ready()) return SetError(kNotReady);
  // Origin 2 counts from the size the system reports now, not from fileLength_.
  if (handle_->Seek(offset, origin) < 0) return SetError(kSeekError);
  return SetError(kNoError);
}

}  // namespace kalshift::foundation
