// A fixed-size byte array for a secret that is kept for a while (a PIN, the
// keys of an open file, keys derived ahead): like WipedBytes, wiped when it
// goes out of scope, but on locked pages (LockedMemory.h), so that it is
// never written to swap nor to a core file.  Should no memory be had for it
// there, it lives in the object itself, as a WipedBytes does.  It cannot be
// copied or moved, so that no copy outlives the wipe.  Starts zeroed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/LockedMemory.h"
#include "foundation/SecureZero.h"

namespace kalshift::foundation {

template <size_t N>
class LockedBytes {
  static_assert(N > 0 && N <= UINT32_MAX);

 public:
  LockedBytes() : bytes_(static_cast<uint8_t*>(AllocateLocked(static_cast<uint32_t>(N)))) {
    if (bytes_ == nullptr) bytes_ = fallback_;
  }
  LockedBytes(const LockedBytes&) = delete;
  LockedBytes& operator=(const LockedBytes&) = delete;
  ~LockedBytes() {
    Wipe();
    if (bytes_ != fallback_) FreeLocked(bytes_);
  }

  static constexpr uint32_t Size() { return static_cast<uint32_t>(N); }
  uint8_t* Data() { return bytes_; }
  const uint8_t* Data() const { return bytes_; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  const uint8_t& operator[](size_t i) const { return bytes_[i]; }

  void Wipe() { SecureZero(bytes_, N); }

 private:
  uint8_t* bytes_;
  uint8_t fallback_[N] = {};
};

}  // namespace kalshift::foundation
