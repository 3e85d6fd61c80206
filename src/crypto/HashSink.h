// A data sink that only hashes and counts: SHA-256 of every byte it
// receives, fetched from the program's library context.  Each block is
// hashed straight from the caller's buffer, so any amount of data is hashed
// in constant memory.
//
// Once a digest step has failed the sink stays failed: Write and Final
// return 0.  Final is called once, after the last Write.
#pragma once

#include <cstdint>

#include "crypto/OpenSslHandles.h"
#include "foundation/CryptDataSink.h"

namespace kalshift::crypto {

class HashSink : public foundation::CryptDataSink {
 public:
  static constexpr uint32_t kDigestLength = 32;

  // Creates the digest context, fetches SHA-256 from CryptoLibraryContext()
  // (which must be started) and starts the digest.  Any failure leaves the
  // sink failed.
  HashSink();
  ~HashSink() override;

  // Feeds the block into the digest.  0 when already failed or when the
  // digest refuses the block (the sink then stays failed).  byteCount grows
  // by `length` whenever the digest was still running.
  [[nodiscard]] int Write(const uint8_t* data, uint32_t length) override;

  // Finishes the digest into `out` (32 bytes).  1 on success; 0 when
  // already failed or when the digest does not finish with 32 bytes.
  [[nodiscard]] int Final(uint8_t* out);

  // 1 while every digest step so far has succeeded.
  int Ok() const { return ok_; }

  // Bytes received through Write.
  uint64_t byteCount = 0;

 private:
  DigestContextHandle context_;
  DigestHandle digest_;
  int ok_ = 0;
};

}  // namespace kalshift::crypto
