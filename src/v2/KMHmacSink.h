// A data sink that authenticates what it receives: HMAC-SHA-256 under a
// 32-byte check key over every byte in order, closed by the byte count as
// u64 little-endian.  Two runs over the same data under the same check key
// give the same 32 bytes; a change in any byte or in the length gives
// others.  The key rewrite compares the plain data of a file and of its
// copy this way without keeping either.
#pragma once

#include <cstdint>

#include "crypto/HmacSha256Context.h"
#include "foundation/CryptDataSink.h"

namespace kalshift::v2 {

class KMHmacSink : public foundation::CryptDataSink {
 public:
  static constexpr uint32_t kCheckKeyLength = 32;
  static constexpr uint32_t kCheckLength = 32;

  // Starts the HMAC under the 32 bytes at `checkKey` (from the program's
  // library context, which must be started).  When it cannot be started the
  // sink has no context, and Write and Final fail.
  explicit KMHmacSink(const uint8_t* checkKey);
  ~KMHmacSink() override;

  // Counts the bytes and feeds them to the HMAC.  0 without a context or
  // when the HMAC fails.
  [[nodiscard]] int Write(const uint8_t* data, uint32_t length) override;

  // Feeds the count as u64 little-endian and finishes the HMAC into `out`
  // (32 bytes).  1 on success, 0 on any failure.  Called once.
  [[nodiscard]] int Final(uint8_t* out);

  uint64_t ByteCount() const { return count_; }

 private:
  crypto::HmacSha256Context mac_;
  uint64_t count_ = 0;
  bool started_ = false;
};

}  // namespace kalshift::v2
