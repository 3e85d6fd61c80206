// Receiver of the plain data a decryptor produces, block by block in file
// order.  A decryptor hands each block straight from its own buffer; the
// sink must not keep the pointer beyond the call.
#pragma once

#include <cstdint>

namespace kalshift::foundation {

class CryptDataSink {
 public:
  CryptDataSink() = default;
  CryptDataSink(const CryptDataSink&) = delete;
  CryptDataSink& operator=(const CryptDataSink&) = delete;
  virtual ~CryptDataSink() = default;

  // Takes `length` bytes at `data`.  Non-zero when the block was taken;
  // 0 makes the decryptor stop and fail.
  [[nodiscard]] virtual int Write(const uint8_t* data, uint32_t length) = 0;
};

}  // namespace kalshift::foundation
