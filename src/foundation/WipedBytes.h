// A fixed-size byte array for key material and plain data that is wiped
// when it goes out of scope: keys, IVs, MACs, derived values and the scratch
// arrays that hold them for a moment.  It cannot be copied, so that no copy
// outlives the wipe.
//
// Like a plain array, a default-constructed one leaves its bytes unset, so
// that a scratch array on a hot path costs no pass of its own; `{}` starts it
// zeroed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "foundation/SecureZero.h"

namespace kalshift::foundation {

template <size_t N>
class WipedBytes {
  static_assert(N > 0 && N <= UINT32_MAX);

 public:
  WipedBytes() = default;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { Wipe(); }

  static constexpr uint32_t Size() { return static_cast<uint32_t>(N); }
  uint8_t* Data() { return bytes_; }
  const uint8_t* Data() const { return bytes_; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  const uint8_t& operator[](size_t i) const { return bytes_[i]; }

  void Wipe() { SecureZero(bytes_, N); }

  // The bytes as one of the byte-aligned format records of exactly N bytes,
  // to read a record that was copied in.
  template <class Record>
  const Record& As() const {
    static_assert(sizeof(Record) == N && alignof(Record) == 1 && std::is_trivially_copyable_v<Record>);
    return *std::launder(reinterpret_cast<const Record*>(bytes_));
  }

 private:
  uint8_t bytes_[N];
};

}  // namespace kalshift::foundation
