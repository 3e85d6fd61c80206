/*
 * Owns a descriptor and keeps the file position in the object instead of relying on the system's.
 * The factories obtain a descriptor and pass it through Adopt; Read and Write hand position_ to
 * ReadAt and WriteAt, then advance it. Once Close has run, fd_ holds kPlatformNoFile, which
 * transfers, Seek, Tell and Size test before doing anything else.
 */
#include "foundation/FileHandle.h"

#include <new>

#include "platform/Files.h"

using namespace kalshift::platform;

namespace kalshift::foundation {

// A writer closes and checks the file with Close; here nothing is left to
// report to.
FileHandle::~FileHandle() {
  if (fd_ != kPlatformNoFile) (void)PlatformCloseFile(fd_);
}

// Owns the descriptor from the moment of the call: if no object can be allocated, it is closed
// here, since the caller has no other hold on it.
std::unique_ptr<FileHandle> FileHandle::Adopt(int fd) {
  if (fd == kPlatformNoFile) return nullptr;
  std::unique_ptr<FileHandle> handle(new (std::nothrow) FileHandle(fd));
  if (handle == nullptr) (void)PlatformCloseFile(fd);
  return handle;
}

std::unique_ptr<FileHandle> FileHandle::Open(const char* path, bool readOnly) {
  // The platform call's flag has the opposite sense: true asks for write access.
  return Adopt(PlatformOpenFile(path, !readOnly));
}

std::unique_ptr<FileHandle> FileHandle::CreateNew(const char* path, uint32_t mode) {
  return Adopt(PlatformCreateExclusive(path, mode));
}

std::unique_ptr<FileHandle> FileHandle::DuplicateOf(int fd) {
  if (fd == kPlatformNoFile) return nullptr;
  return Adopt(PlatformDuplicateFile(fd));
}

int FileHandle::Close() {
  if (fd_ == kPlatformNoFile) return 0;
  int fd = fd_;
  // The descriptor is gone even when closing reports an error; it is never
  // closed a second time.
  fd_ = kPlatformNoFile;
  return PlatformCloseFile(fd) == 0 ? 0 : 1;
}

int FileHandle::Flush() {
  if (fd_ == kPlatformNoFile) return 0;
  return PlatformFlushFile(fd_) == 0 ? 0 : 1;
}

uint64_t FileHandle::Read(void* buffer, uint64_t count) {
  uint64_t done = ReadAt(buffer, count, position_);
  // Advances by the bytes done, not those asked for, so after a short transfer the next one
  // continues right behind it.
  position_ += done;
  return done;
}

uint64_t FileHandle::Write(const void* buffer, uint64_t count) {
  uint64_t done = WriteAt(buffer, count, position_);
  position_ += done;
  return done;
}

uint64_t FileHandle::ReadAt(void* buffer, uint64_t count, uint64_t position) const {
  if (fd_ == kPlatformNoFile) return 0;
  return PlatformReadAt(fd_, buffer, count, position);
}

uint64_t FileHandle::WriteAt(const void* buffer, uint64_t count, uint64_t position) {
  if (fd_ == kPlatformNoFile) return 0;
  return PlatformWriteAt(fd_, buffer, count, position);
}

int64_t FileHandle::Seek(int64_t offset, int origin) {
  if (fd_ == kPlatformNoFile) return -1;
  int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = static_cast<int64_t>(position_);
      break;
    case 2:
      base = PlatformFileSize(fd_);
      if (base < 0) return -1;
      break;
    default:
      return -1;
  }
  int64_t target;
  // The overflow test comes first, so target is judged only when the sum is valid. From position
  // 100, offset -101 with origin 1 gives -1 and is refused, leaving position_ at 100. There is no
  // upper check against the file size.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  position_ = static_cast<uint64_t>(target);
  return target;
}

int64_t FileHandle::Tell() const {
  if (fd_ == kPlatformNoFile) return -1;
  return static_cast<int64_t>(position_);
}

platform::FileLock::Result FileHandle::Lock(platform::FileLock& lock, bool exclusive) const {
  // A closed handle passes kPlatformNoFile on, leaving that case to Take.
  return lock.Take(fd_, exclusive);
}

int64_t FileHandle::Size() const {
  if (fd_ == kPlatformNoFile) return -1;
  return PlatformFileSize(fd_);
}

}  // namespace kalshift::foundation
