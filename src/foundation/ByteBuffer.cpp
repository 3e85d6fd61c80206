#include "foundation/ByteBuffer.h"

#include <cstring>
#include <new>

#include "foundation/SecureZero.h"

namespace kalshift::foundation {

// Zero-filled allocation of `count` bytes (a distinct non-null pointer
// even for 0), or null.
uint8_t* ByteBuffer::Allocate(uint32_t count) const { return AllocateStorage(count, locked_); }

void ByteBuffer::WipeAndFree(uint8_t* data, uint32_t capacity) const { WipeAndFreeStorage(data, capacity, locked_); }

// Takes the allocation of `other`, which is left empty.  Only between
// buffers of the same storage.
void ByteBuffer::TakeOver(ByteBuffer& other) {
  Release();
  data_ = other.data_;
  capacity_ = other.capacity_;
  length_ = other.length_;
  other.data_ = nullptr;
  other.capacity_ = 0;
  other.length_ = 0;
}

// A copy that cannot be allocated is left empty, as Assign leaves it.
ByteBuffer::ByteBuffer(const ByteBuffer& other) : locked_(other.locked_) {
  if (other.data_ != nullptr) (void)Assign(other.data_, other.length_);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this == &other) return *this;
  if (other.locked_ && !locked_) {
    Release();
    locked_ = true;
  }
  (void)Assign(other.data_, other.length_);
  return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept : locked_(other.locked_) { TakeOver(other); }

// A locked buffer keeps its storage: the bytes of an ordinary one are
// copied in (and lost, like a failed Assign, when that cannot be done).
ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this == &other) return *this;
  if (locked_ && !other.locked_) {
    (void)Assign(other.data_, other.length_);
    other.Release();
    return *this;
  }
  if (other.locked_ && !locked_) {
    Release();
    locked_ = true;
  }
  TakeOver(other);
  return *this;
}

ByteBuffer::~ByteBuffer() { Release(); }

int ByteBuffer::Assign(const void* bytes, uint32_t count) {
  if (data_ == nullptr || capacity_ < count) {
    // The old content is not kept, and a source larger than the old
    // allocation cannot lie inside it.
    uint8_t* fresh = Allocate(count);
    if (fresh == nullptr) return 0;
    WipeAndFree(data_, capacity_);
    data_ = fresh;
    capacity_ = count;
  }
  length_ = count;
  if (bytes != nullptr && count != 0) std::memmove(data_, bytes, count);
  return 1;
}

uint32_t ByteBuffer::Append(const void* bytes, uint32_t count) { return InsertAt(length_, bytes, count); }

uint32_t ByteBuffer::InsertAt(uint32_t position, const void* bytes, uint32_t count) {
  if (bytes == nullptr || count == 0) return 0;
  if (static_cast<uint64_t>(length_) + count > UINT32_MAX) return 0;
  if (position > length_) position = length_;

  // A source inside this buffer could move or be freed by the growth.
  uint8_t* copy = nullptr;
  const auto start = reinterpret_cast<uintptr_t>(data_);
  const auto at = reinterpret_cast<uintptr_t>(bytes);
  if (data_ != nullptr && at >= start && at - start < capacity_) {
    copy = Allocate(count);
    if (copy == nullptr) return 0;
    std::memcpy(copy, bytes, count);
    bytes = copy;
  }
  const uint32_t oldLength = length_;
  uint32_t inserted = 0;
  if (Resize(oldLength + count, true)) {
    std::memmove(data_ + position + count, data_ + position, oldLength - position);
    std::memcpy(data_ + position, bytes, count);
    inserted = count;
  }
  WipeAndFree(copy, count);
  return inserted;
}

int ByteBuffer::Resize(uint32_t newLength, bool keep) {
  if (data_ != nullptr && capacity_ >= newLength) {
    length_ = newLength;
    return 1;
  }
  uint8_t* fresh = Allocate(newLength);
  if (fresh == nullptr) return 0;
  if (keep && data_ != nullptr) std::memcpy(fresh, data_, length_ < newLength ? length_ : newLength);
  WipeAndFree(data_, capacity_);
  data_ = fresh;
  capacity_ = newLength;
  length_ = newLength;
  return 1;
}

void ByteBuffer::Clear(bool wipe) {
  if (wipe && data_ != nullptr) SecureZero(data_, capacity_);
  length_ = 0;
}

void ByteBuffer::Release() {
  WipeAndFree(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

}  // namespace kalshift::foundation
