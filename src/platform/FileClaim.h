// A claim on one file, by its identity, seen by every process of the
// machine: while one object holds it, Take on any other (in this process or
// another) answers kClaimedElsewhere.  It is the mark of a conversion in
// progress where the lock on the old file cannot last until the new file
// replaces it (a system that cannot rename over an open file): the claim
// outlives the lock.  Where the lock lasts through the rename, and for files
// whose identity the system does not tell, there is no claim to take.
#pragma once

#include <cstdint>

namespace kalshift::platform {

class FileClaim {
 public:
  enum Result {
    kClaimed = 0,           // held by this object until Release or the destructor
    kClaimedElsewhere = 1,  // another holder has the file: nothing held
    kUnavailable = 2,       // no claim on this system or for this file: nothing held
  };

  FileClaim() = default;
  ~FileClaim() { Release(); }
  FileClaim(const FileClaim&) = delete;
  FileClaim& operator=(const FileClaim&) = delete;

  // Claims the file open under the descriptor `fd`.
  [[nodiscard]] Result Take(int fd);
  void Release();
  [[nodiscard]] bool Held() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace kalshift::platform
