// One-shot HMAC-SHA256 of the v1 format: the MAC of a crypt buffer's
// ciphertext and the MAC of a user key block's wrapped key.
#pragma once

#include <cstdint>

namespace kalshift::v1 {

class V1CipherSuite;

// MAC of `messageLength` bytes keyed with the first 32 bytes of the key
// buffer.  Returns an AES code, checked in this order:
//   AES_ERROR_HMAC_MAX_LENGTH    output length other than 32;
//   AES_ERROR_KEY_LENGTH         key buffer shorter than 32 bytes;
//   AES_ERROR_NULL_POINTER       no key buffer, output, or message bytes;
//   AES_ERROR_HMAC_INIT_FAILED / _UPDATE_FAILED / _FINAL_FAILED for the
//   library's steps; after a failed update or final the output is wiped.
[[nodiscard]] int V1Hmac(V1CipherSuite& suite, const uint8_t* keyBuffer, uint32_t keyBufferLength,
                         const uint8_t* message, uint32_t messageLength, uint8_t* output, uint32_t outputLength);

// The same with the MAC fetched for this call only.
[[nodiscard]] int V1Hmac(const uint8_t* keyBuffer, uint32_t keyBufferLength, const uint8_t* message,
                         uint32_t messageLength, uint8_t* output, uint32_t outputLength);

}  // namespace kalshift::v1
