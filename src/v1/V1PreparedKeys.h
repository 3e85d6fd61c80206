// Keys and IVs of crypt buffers derived ahead of their opening, a few
// buffers at a time with V1DeriveKeyLanes, and found again by the salt of
// the buffer when it is opened.  All of them come from one secret; the
// owner wipes them when the secret changes.  What is held is wiped when it
// is taken, when new keys are prepared, by Wipe and on destruction.
#pragma once

#include <cstdint>

#include "foundation/LockedBytes.h"
#include "foundation/WipedBytes.h"
#include "v1/KalmorV1Records.h"
#include "v1/Sha256Lanes.h"

namespace kalshift::v1 {

class V1CipherSuite;

class V1PreparedKeys {
 public:
  // Most buffers prepared at once.
  static constexpr uint32_t kCapacity = kSha256MaxLanes;

  V1PreparedKeys() = default;
  V1PreparedKeys(const V1PreparedKeys&) = delete;
  V1PreparedKeys& operator=(const V1PreparedKeys&) = delete;

  // True when opening the `length` bytes at `buffer` as an encrypted crypt
  // buffer gets as far as the key derivation: the length and marker checks
  // that V1DecryptBuffer makes before it pass.
  static bool ReachesDerivation(const uint8_t* buffer, uint32_t length);

  // Wipes what is held, then derives with `secret` and `iterations` the
  // keys of those of the first kCapacity of the `count` buffers that reach
  // the derivation.  A buffer whose derivation fails is left out: its
  // opening derives again and reports the failure itself.
  void Prepare(V1CipherSuite& suite, const uint8_t* secret, uint32_t secretLength, const uint8_t* const* buffers,
               const uint32_t* lengths, uint32_t count, uint32_t iterations);

  // True when a key for the 8-byte `salt` derived with `iterations` is held.
  bool Holds(const uint8_t* salt, uint32_t iterations) const;

  // Moves the key and IV held for `salt` and `iterations` into the buffers
  // the way V1DeriveKey fills them (the key buffer, 32 to 64 bytes, gets
  // zero bytes after the key; the IV buffer is 16 bytes) and wipes the
  // entry.  False, buffers untouched, when none is held or the buffer
  // sizes are others.
  bool Take(const uint8_t* salt, uint32_t iterations, uint8_t* keyBuffer, uint32_t keyBufferLength,
            uint8_t* ivBuffer, uint32_t ivLength);

  // Wipes what is held, then holds the 32-byte `key` and 16-byte `iv`
  // derived elsewhere for `salt` with `iterations`.
  void Hold(const uint8_t* salt, uint32_t iterations, const uint8_t* key, const uint8_t* iv);

  void Wipe();

  // Where the keys and IVs are held (on locked pages, outside the object),
  // for tests that look for what must be gone.
  const uint8_t* HeldKeys() const { return keys_.Data(); }
  static constexpr uint32_t HeldKeysSize() { return decltype(keys_)::Size(); }
  const uint8_t* HeldIvs() const { return ivs_.Data(); }
  static constexpr uint32_t HeldIvsSize() { return decltype(ivs_)::Size(); }

 private:
  int Find(const uint8_t* salt, uint32_t iterations) const;

  foundation::WipedBytes<kV1SaltLength * kCapacity> salts_{};
  foundation::LockedBytes<kV1AesKeyLength * kCapacity> keys_;
  foundation::LockedBytes<kV1IvLength * kCapacity> ivs_;
  bool held_[kCapacity] = {};
  uint32_t iterations_ = 0;
};

}  // namespace kalshift::v1
