// AES-256-CBC with PKCS#7 padding for v1 crypt buffers.  The key is 32
// bytes, the IV 16 bytes, both as V1DeriveKey leaves them.
#pragma once

#include <cstdint>

namespace kalshift::v1 {

class V1CipherSuite;

// Encrypts `inputLength` bytes into `output`.  Returns an AES code:
// `outputLength` is set to 0 first; an empty input succeeds with no output;
// AES_ERROR_BAD_BUFFER_LEN when the output space is below input + 16;
// AES_ERROR_NULL_POINTER for missing pointers; AES_ERROR_EVP_CTX_NEW,
// AES_ERROR_EVP_CIPHER_INIT (also when the cipher's key length is not 32 or
// its IV length not 16), AES_ERROR_EVP_ENCRYPT_CIPHER_UPDATE and
// AES_ERROR_EVP_ENCRYPT_CIPHER_FINAL for failures of the library.
[[nodiscard]] int V1AesCbcEncrypt(V1CipherSuite& suite, const uint8_t* key, const uint8_t* iv, const uint8_t* input,
                                  uint32_t inputLength, uint8_t* output, uint32_t outputSpace, uint32_t* outputLength);

// Decrypts `inputLength` bytes into `output`.  Returns an AES code:
// `outputLength` is set to 0 first; an empty input succeeds with no output;
// AES_ERROR_BAD_BUFFER_LEN when the input is not a multiple of 16;
// AES_ERROR_BUFFER_OVERFLOW when the output space is below the input length;
// AES_ERROR_EVP_DECRYPT_CIPHER_FINAL for bad padding, which also wipes the
// output; the other codes as for encryption.
[[nodiscard]] int V1AesCbcDecrypt(V1CipherSuite& suite, const uint8_t* key, const uint8_t* iv, const uint8_t* input,
                                  uint32_t inputLength, uint8_t* output, uint32_t outputSpace, uint32_t* outputLength);

// The same with algorithms fetched for this call only.
[[nodiscard]] int V1AesCbcEncrypt(const uint8_t* key, const uint8_t* iv, const uint8_t* input, uint32_t inputLength,
                                  uint8_t* output, uint32_t outputSpace, uint32_t* outputLength);
[[nodiscard]] int V1AesCbcDecrypt(const uint8_t* key, const uint8_t* iv, const uint8_t* input, uint32_t inputLength,
                                  uint8_t* output, uint32_t outputSpace, uint32_t* outputLength);

}  // namespace kalshift::v1
