// Key and IV of a v1 crypt buffer or user key block, derived from the
// secret, an 8-byte salt and an iteration count the way EVP_BytesToKey does
// for AES-256-CBC with SHA-256:
//
//   D1 = SHA-256(secret || salt), hashed again n - 1 times;
//   D2 = SHA-256(D1 || secret || salt), hashed again n - 1 times;
//   key = D1 (32 bytes), IV = the first 16 bytes of D2.
//
// The key buffer receives the key in its first 32 bytes and zero bytes
// after them; those 32 bytes are also the MAC key of the buffer or block.
#pragma once

#include <cstdint>

namespace kalshift::v1 {

class V1CipherSuite;

// Returns an AES code (v1/V1Errors.h), checked in this order:
//   AES_ERROR_SECRET_MIN_LENGTH  secret shorter than 8 bytes;
//   AES_ERROR_NULL_POINTER       no secret, key buffer or IV buffer;
//   AES_ERROR_SALT_MAX_LENGTH    a salt of other than 8 bytes (no salt at
//                                all, null or length 0, is allowed);
//   AES_ERROR_KEY_MAX_LENGTH     a key buffer outside 32..64 bytes or an IV
//                                buffer other than 16 bytes;
// then both buffers are zeroed and AES_ERROR_NO_SUCH_CIPHER (also for a
// cipher whose key is not 32 or whose IV is not 16 bytes),
// AES_ERROR_NO_SUCH_DIGEST or AES_ERROR_DERIVE_KEY_GEN_FAILED report a
// failure of the library.  An iteration count of 0 counts as 1.  Nothing
// but the key buffer and IV buffer keeps any intermediate value.
[[nodiscard]] int V1DeriveKey(V1CipherSuite& suite, const uint8_t* secret, uint32_t secretLength, const uint8_t* salt,
                              uint32_t saltLength, uint8_t* keyBuffer, uint32_t keyBufferLength, uint8_t* ivBuffer,
                              uint32_t ivLength, uint32_t iterations);

// The same with algorithms fetched for this call only.
[[nodiscard]] int V1DeriveKey(const uint8_t* secret, uint32_t secretLength, const uint8_t* salt, uint32_t saltLength,
                              uint8_t* keyBuffer, uint32_t keyBufferLength, uint8_t* ivBuffer, uint32_t ivLength,
                              uint32_t iterations);

}  // namespace kalshift::v1
