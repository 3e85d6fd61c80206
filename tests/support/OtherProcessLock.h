// The lock a converting run takes on a file, held by another process than
// the program's for as long as this object lives.  For the Linux program
// the test process takes it (flock); a Windows program under wine does not
// see such a lock, so for it the Windows build's helper program
// (WindowsHelperPath) takes it, run under the same wine server.
#pragma once

#include <string>

class OtherProcessLock {
 public:
  // Takes the lock (waiting until the helper holds it).
  explicit OtherProcessLock(const std::string& path);
  // Lets it go (the helper's input closes, and it is waited for).
  ~OtherProcessLock() { Release(); }
  OtherProcessLock(const OtherProcessLock&) = delete;
  OtherProcessLock& operator=(const OtherProcessLock&) = delete;

  bool Held() const { return held_; }
  void Release();

 private:
  int fd_ = -1;     // Linux: the locked descriptor; Windows: the helper's input, this end
  int pid_ = -1;    // Windows: the helper
  bool held_ = false;
};
