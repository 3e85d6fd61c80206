// A window onto a file read from front to back, for the records of a v2
// file: each refill reads what the caller needs now plus a guess of what it
// will need next, so that a file of full-size records is read a few records
// per call with almost nothing moved around in memory.
#pragma once

#include <cstdint>

#include "foundation/ByteBuffer.h"
#include "foundation/DiskFileB.h"

namespace kalshift::v2 {

class KMReadWindow {
 public:
  // Starts reading `file` (not owned) at `position` with a buffer of
  // `capacity` bytes.  0 when the buffer cannot be allocated.
  [[nodiscard]] int Start(foundation::DiskFileB& file, uint64_t position, uint32_t capacity);
  // Makes `count` bytes available at Data() (count <= capacity), reading
  // `ahead` bytes more when it has to read at all.  Returns the bytes
  // available afterwards, up to `count`; fewer only at the end of the file.
  [[nodiscard]] uint32_t Need(uint32_t count, uint32_t ahead);
  const uint8_t* Data() const { return buffer_.Data() + start_; }
  void Consume(uint32_t count) { start_ += count; }
  // Wipes and frees the buffer.
  void Release();

 private:
  foundation::DiskFileB* file_ = nullptr;
  foundation::ByteBuffer buffer_;
  uint32_t start_ = 0;
  uint32_t end_ = 0;
  uint64_t position_ = 0;  // file position of the byte after end_
  bool atEnd_ = false;
};

}  // namespace kalshift::v2
