// Incremental HMAC-SHA256 through OpenSSL's "HMAC" MAC, fetched from the
// program's library context.  Shared by both file formats: the whole-file
// integrity MAC of old files and the header and record MACs of new files.
//
// Usage: Init(key, 32) once, then any number of Update calls, then Final.
// After Final (successful or not) the object may be started again with
// Init or, keeping the key, with Restart.  The fetched MAC and the context
// are kept across restarts; Free releases them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/OpenSslHandles.h"

namespace kalshift::crypto {

class HmacSha256Context {
 public:
  // Length of the MAC and of the smallest accepted key.
  static constexpr size_t kMacLength = 32;
  static constexpr size_t kMinKeyLength = 32;

  HmacSha256Context() = default;
  HmacSha256Context(const HmacSha256Context&) = delete;
  HmacSha256Context& operator=(const HmacSha256Context&) = delete;
  HmacSha256Context(HmacSha256Context&&) noexcept = default;
  HmacSha256Context& operator=(HmacSha256Context&&) noexcept = default;

  // Starts an HMAC with digest SHA-256 and the whole key.  0 without a key,
  // with fewer than 32 key bytes, or when the MAC cannot be fetched or
  // started, and the object is then not started (the key of an earlier Init
  // is no longer used); 1 on success.
  [[nodiscard]] int Init(const uint8_t* key, size_t keyLength);

  // Starts a new HMAC with the key of the last Init, which must have
  // succeeded.  0 when never initialised, after a failed Init, or when the
  // library refuses.
  [[nodiscard]] int Restart();

  // Feeds `count` bytes.  1 at once for count 0; 0 when not started, for
  // missing bytes, or when the library fails.
  [[nodiscard]] int Update(const uint8_t* bytes, size_t count);

  // Writes the 32-byte MAC to `output`.  0 at once, output untouched, when
  // `length` is not 32 or the output or the context is missing; 0 with the
  // output wiped when the library's final step fails or yields other than
  // 32 bytes; 1 on success.
  [[nodiscard]] int Final(uint8_t* output, size_t length);

  // Releases the context (which wipes its keyed state) and the fetched MAC.
  // Safe to call repeatedly; the destructor does the same.
  void Free();

  // 1 after a successful Init until Free or a failed Init.
  int IsStarted() const { return context_ != nullptr && keyed_ ? 1 : 0; }

 private:
  MacHandle mac_;
  MacContextHandle context_;
  bool keyed_ = false;
};

}  // namespace kalshift::crypto
