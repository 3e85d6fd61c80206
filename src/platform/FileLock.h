// Advisory whole-file locks (flock) between processes.  The lock is taken
// on a descriptor of this object's own, so it lasts until Release or the
// destructor, also after every other descriptor of the file is closed and
// after the file is renamed.  Locks on two separate opens of one file
// exclude each other even within one process.
#pragma once

namespace kalshift::platform {

class FileLock {
 public:
  enum Result {
    kLocked = 0,       // held, locked
    kBusy = 1,         // another open of the file holds a lock that excludes this one
    kUnsupported = 2,  // the file system cannot lock: after Open the file is held unlocked
    kNotRegular = 3,   // not a regular file: nothing held
    kNoFile = 4,       // missing, or cannot be opened or duplicated: nothing held
  };

  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(FileLock&& other) noexcept : fd_(other.fd_), locked_(other.locked_) {
    other.fd_ = -1;
    other.locked_ = false;
  }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Locks the file open under `fd` through a duplicate of it, without
  // waiting; only kLocked holds anything.  A lock held before is released
  // first.
  [[nodiscard]] Result Take(int fd, bool exclusive);
  // Opens the regular file `path` read-only (links followed) and locks it
  // without waiting.  A FIFO or device is never opened.  kLocked and
  // kUnsupported hold the file, the others nothing.
  [[nodiscard]] Result Open(const char* path, bool exclusive);
  // `path` names the held file (the same device and inode).
  [[nodiscard]] bool IsNamedBy(const char* path) const;

  bool Held() const { return fd_ >= 0; }
  // The system's error number of the last Open or Take that gave kNoFile
  // ("Permission denied" for a file that may not be read); 0 after any
  // other result.
  int OpenError() const { return openError_; }
  bool Locked() const { return locked_; }
  int Descriptor() const { return fd_; }
  // Closes the descriptor, which drops the lock.
  void Release();

 private:
  Result Lock(bool exclusive);

  int fd_ = -1;
  bool locked_ = false;
  int openError_ = 0;
};

}  // namespace kalshift::platform
