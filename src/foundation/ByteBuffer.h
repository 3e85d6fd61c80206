// Growable byte buffer that zeroes every allocation before releasing it.
// Holds secrets, stored names, key blocks and slot areas.  A buffer made
// with kLockedStorage keeps its bytes on locked pages (LockedMemory.h), as
// every buffer that holds a secret for a while should.  A buffer that
// takes over or copies the bytes of a locked one becomes locked itself;
// one made locked stays so, whatever is assigned to it.
#pragma once

#include <cstdint>

#include "foundation/LockedMemory.h"

namespace kalshift::foundation {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(LockedStorage) : locked_(true) {}
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer& other);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }
  uint32_t Length() const { return length_; }
  uint32_t Capacity() const { return capacity_; }
  bool IsLocked() const { return locked_; }

  [[nodiscard]] int Assign(const void* bytes, uint32_t count);
  [[nodiscard]] uint32_t Append(const void* bytes, uint32_t count);
  [[nodiscard]] uint32_t InsertAt(uint32_t position, const void* bytes, uint32_t count);
  [[nodiscard]] int Resize(uint32_t newLength, bool keep);
  void Clear(bool wipe);
  void Release();

 private:
  uint8_t* Allocate(uint32_t count) const;
  void WipeAndFree(uint8_t* data, uint32_t capacity) const;
  void TakeOver(ByteBuffer& other);

  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  bool locked_ = false;
};

}  // namespace kalshift::foundation
