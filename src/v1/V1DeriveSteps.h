// The steps of the v1 key derivation that V1DeriveKey and the lockstep
// derivation V1DeriveKeyLanes share, so that both check their arguments
// and use the library in exactly the same way.
#pragma once

#include <cstdint>

#include <openssl/types.h>

namespace kalshift::v1 {

class V1CipherSuite;

constexpr uint32_t kV1DigestLength = 32;

// The argument checks of V1DeriveKey in their order (see V1DeriveKey.h);
// a null salt makes `saltLength` 0.  On success both buffers are zeroed.
// Returns an AES code.
[[nodiscard]] int V1CheckDeriveArguments(const uint8_t* secret, uint32_t secretLength, const uint8_t* salt,
                                         uint32_t& saltLength, uint8_t* keyBuffer, uint32_t keyBufferLength,
                                         uint8_t* ivBuffer, uint32_t ivLength);

// The digest and the reused digest context of the suite, checked in the
// order of V1DeriveKey.  Returns an AES code.
[[nodiscard]] int V1DeriveAlgorithms(V1CipherSuite& suite, const EVP_MD*& digest, EVP_MD_CTX*& context);

// out = SHA-256(a || b || c); any part may be empty.
[[nodiscard]] bool V1DigestParts(EVP_MD_CTX* context, const EVP_MD* digest, const uint8_t* a, uint32_t aLength,
                                 const uint8_t* b, uint32_t bLength, const uint8_t* c, uint32_t cLength, uint8_t* out);

// Hashes the 32-byte `value` in place `times` more times.
[[nodiscard]] bool V1Rehash(EVP_MD_CTX* context, const EVP_MD* digest, uint8_t* value, uint32_t times);

}  // namespace kalshift::v1
