// The crypt context a v1 reader owns for its data chunks: the mode and
// iteration count of the chunks, the scratch areas of the last operation,
// the copy of the file secret, and the fetched algorithms (V1CipherSuite)
// that every chunk reuses.
//
// Opening takes the keys that PrepareKeys derived ahead for the buffer's
// salt; the keys of the next few buffers can thus be derived together.
//
// Reset wipes every scratch area, the prepared keys and the secret and
// releases the algorithms' contexts with their key state.  The destructor
// resets.
#pragma once

#include <cstdint>

#include "foundation/ByteBuffer.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1CryptBuffer.h"
#include "v1/V1KeyWindow.h"
#include "v1/V1PreparedKeys.h"

namespace kalshift::v1 {

class KalmorV1CryptStream {
 public:
  KalmorV1CryptStream() = default;
  ~KalmorV1CryptStream() { Reset(); }
  KalmorV1CryptStream(const KalmorV1CryptStream&) = delete;
  KalmorV1CryptStream& operator=(const KalmorV1CryptStream&) = delete;

  // -1 at construction; 0 means the chunks are not encrypted.
  int32_t Mode() const { return mode_; }
  void SetMode(int32_t mode) { mode_ = mode; }
  // 1000 at construction.
  uint32_t Iterations() const { return iterations_; }
  void SetIterations(uint32_t iterations) { iterations_ = iterations; }

  // Replaces the secret (wiping the keys prepared with the old one) with a
  // copy of `count` bytes.  0 when `count` is
  // above 65536 or memory runs out (the secret is then empty), else 1.
  [[nodiscard]] int SetSecret(const uint8_t* bytes, uint32_t count);
  const uint8_t* Secret() const { return secret_.Data(); }
  uint32_t SecretLength() const { return secret_.Length(); }

  // Seals or opens one buffer in place with this stream's secret, mode,
  // iterations and scratch areas (see V1EncryptBuffer, V1DecryptBuffer).
  [[nodiscard]] int Encrypt(uint8_t* buffer, uint32_t capacity, uint32_t& length);
  [[nodiscard]] int Decrypt(uint8_t* buffer, uint32_t& length);

  // True when opening `buffer` (`length` bytes) with this stream's mode
  // would derive a key that is not prepared yet.
  bool NeedsKey(const uint8_t* buffer, uint32_t length) const;
  // Derives ahead, with this stream's secret and iterations, the keys of
  // the next `count` buffers to be opened, in the order they will be
  // opened (V1PreparedKeys::Prepare).
  void PrepareKeys(const uint8_t* const* buffers, const uint32_t* lengths, uint32_t count);
  // Unless the key of `buffer` is prepared already or not needed, takes it
  // from `window` (V1KeyWindow::Take), whose chunks must be derived with
  // this stream's secret and iterations.  False when the window has no key
  // for it: opening it derives then.
  bool TakeKey(V1KeyWindow& window, const uint8_t* buffer, uint32_t length);

  V1CryptScratch Scratch() { return scratch_.Areas(); }
  V1CipherSuite& Suite() { return suite_; }

  // The scratch areas of the last operation (salt and reserved field; key,
  // IV and MAC are wiped after every operation).
  const uint8_t* Salt() const { return scratch_.salt.Data(); }
  const uint8_t* Reserved() const { return scratch_.reserved.Data(); }

  void Reset();

 private:
  int32_t mode_ = -1;
  uint32_t iterations_ = kV1DefaultIterations;
  V1LocalScratch scratch_;
  foundation::ByteBuffer secret_{foundation::kLockedStorage};
  V1CipherSuite suite_;
  V1PreparedKeys prepared_;
};

}  // namespace kalshift::v1
