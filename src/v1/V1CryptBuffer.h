// Sealing and opening of a v1 crypt buffer in place:
//
//   marker (4) | salt (8) | reserved (16) | ciphertext (E) | MAC (32)
//
// The ciphertext is AES-256-CBC of the plain bytes under the key and IV that
// V1DeriveKey derives from the secret, the buffer's salt and the iteration
// count; the MAC is HMAC-SHA256 of the ciphertext keyed with the AES key.
#pragma once

#include <cstdint>

#include "foundation/WipedBytes.h"
#include "v1/KalmorV1Records.h"

namespace kalshift::v1 {

class V1CipherSuite;
class V1PreparedKeys;

// The scratch areas of one operation, each with its size: salt (8 bytes),
// reserved field (16), MAC (32), key buffer (32 to 64) and IV buffer (16).
// After an operation the salt and reserved areas hold the buffer's salt and
// reserved field; the key, IV and MAC areas are wiped on every path.
struct V1CryptScratch {
  uint8_t* salt = nullptr;
  uint32_t saltLength = 0;
  uint8_t* reserved = nullptr;
  uint32_t reservedLength = 0;
  uint8_t* mac = nullptr;
  uint32_t macLength = 0;
  uint8_t* key = nullptr;
  uint32_t keyLength = 0;
  uint8_t* iv = nullptr;
  uint32_t ivLength = 0;
};

// Scratch areas of fixed size, on the stack for a single operation (the
// file header) or held by a crypt stream for all its chunks; wiped when they
// go out of scope.
struct V1LocalScratch {
  foundation::WipedBytes<kV1SaltLength> salt{};
  foundation::WipedBytes<kV1ReservedLength> reserved{};
  foundation::WipedBytes<kV1MacLength> mac{};
  foundation::WipedBytes<kV1KeyBufferLength> key{};
  foundation::WipedBytes<kV1IvLength> iv{};

  V1CryptScratch Areas() {
    return {salt.Data(), salt.Size(), reserved.Data(), reserved.Size(), mac.Data(), mac.Size(),
            key.Data(), key.Size(), iv.Data(), iv.Size()};
  }
  void Wipe() {
    salt.Wipe();
    reserved.Wipe();
    mac.Wipe();
    key.Wipe();
    iv.Wipe();
  }
};

// Seals the `length` plain bytes at the start of `buffer` (room for
// `capacity` bytes) into a crypt buffer in place and sets `length` to its
// size, V1SealedLength of the plain length.  Returns an AES code:
//   success, buffer untouched: length 0 or mode 0 (0 means not encrypted);
//   AES_ERROR_SECRET_MIN_LENGTH / AES_ERROR_SECRET_MAX_LENGTH: a secret of
//     fewer than 8 or more than 65536 bytes;
//   AES_ERROR_NULL_POINTER: no buffer or no secret;
//   AES_ERROR_BAD_BUFFER_LEN: scratch areas of the wrong size, or a
//     capacity below length + 76;
//   AES_ERROR_SALT_INIT_FAILED, AES_ERROR_OUT_OF_MEMORY and the codes of
//     V1DeriveKey, V1AesCbcEncrypt and V1Hmac; the plain bytes stay.
[[nodiscard]] int V1EncryptBuffer(V1CipherSuite& suite, uint8_t* buffer, uint32_t capacity, uint32_t& length,
                                  const uint8_t* secret, uint32_t secretLength, const V1CryptScratch& scratch,
                                  int32_t mode, uint32_t iterations);

// Opens the crypt buffer of `length` bytes at the start of `buffer` in place
// and sets `length` to the plain length.  Returns an AES code:
//   success, buffer untouched: length 0 or mode 0;
//   AES_ERROR_SECRET_MIN_LENGTH / AES_ERROR_SECRET_MAX_LENGTH;
//   AES_ERROR_NULL_POINTER: no buffer or no secret;
//   AES_ERROR_BAD_BUFFER_LEN: scratch areas of the wrong size, a length
//     below 76, or a length minus 60 that is not a multiple of 16;
//   AES_ERROR_BAD_MODE: a marker of four zero bytes;
//   AES_ERROR_AUTH_FAILED: the MAC does not match (nothing is decrypted);
//   AES_ERROR_OUT_OF_MEMORY and the codes of V1DeriveKey, V1Hmac and
//     V1AesCbcDecrypt.
// On success the bytes after the plain ones are wiped.  On failure the
// buffer holds no decrypted byte.  Keys that `prepared` holds for the
// buffer's salt (derived ahead with the same secret) are taken from there
// instead of being derived; everything else is the same.
[[nodiscard]] int V1DecryptBuffer(V1CipherSuite& suite, uint8_t* buffer, uint32_t& length, const uint8_t* secret,
                                  uint32_t secretLength, const V1CryptScratch& scratch, int32_t mode,
                                  uint32_t iterations, V1PreparedKeys* prepared = nullptr);

// The same with algorithms fetched for this call only.
[[nodiscard]] int V1EncryptBuffer(uint8_t* buffer, uint32_t capacity, uint32_t& length, const uint8_t* secret,
                                  uint32_t secretLength, const V1CryptScratch& scratch, int32_t mode,
                                  uint32_t iterations);
[[nodiscard]] int V1DecryptBuffer(uint8_t* buffer, uint32_t& length, const uint8_t* secret, uint32_t secretLength,
                                  const V1CryptScratch& scratch, int32_t mode, uint32_t iterations);

}  // namespace kalshift::v1
