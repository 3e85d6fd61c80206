// One RSA operation with a loaded key, and the two operations the v1 user
// key blocks use, each loading its key from PEM text first.  Shared by both
// file formats.
#pragma once

#include <cstdint>

#include <openssl/types.h>

#include "crypto/RsaPem.h"

namespace kalshift::crypto {

// Operations of RsaKeyOperation.
constexpr int kRsaPublicEncrypt = 0;
constexpr int kRsaPrivateDecrypt = 1;
constexpr int kRsaPrivateSign = 2;      // raw signing of the input
constexpr int kRsaPublicRecover = 3;    // recovery of signed input

// Padding numbers (OpenSSL's RSA_PKCS1_PADDING and RSA_PKCS1_OAEP_PADDING).
constexpr int kRsaPkcs1Padding = 1;
constexpr int kRsaOaepPadding = 4;

// Runs `operation` with `key` and `padding` (OAEP: SHA-256 and MGF1 with
// SHA-256, no label) on `inputLength` bytes, into `output` of
// `outputSpace` bytes.  1 with the result length in `outputLength`; 0 when
// a pointer is missing, the key has no positive size, the library fails, or
// the result does not fit (`outputLength` is then 0).
[[nodiscard]] int RsaKeyOperation(int operation, EVP_PKEY* key, int padding, const uint8_t* input, uint32_t inputLength,
                                  uint8_t* output, uint32_t outputSpace, uint32_t* outputLength);

// Private-key decryption with a key read from PEM text (with the
// passphrase, if one is given).  Returns an RSA code: 0,
// RSA_ERROR_PRIVATE_KEY_READ or RSA_ERROR_PRIVATE_KEY_DECRYPT.
[[nodiscard]] int RsaPrivateDecrypt(const uint8_t* pemText, uint32_t pemLength, const uint8_t* input,
                                    uint32_t inputLength, uint8_t* output, uint32_t outputSpace, uint32_t* outputLength,
                                    int padding, PemPassphrase passphrase);

// Public-key encryption with a key read from PEM text.  Returns an RSA
// code: 0, RSA_ERROR_PUBLIC_KEY_READ or RSA_ERROR_PUBLIC_KEY_ENCRYPT.
[[nodiscard]] int RsaPublicEncrypt(const uint8_t* pemText, uint32_t pemLength, const uint8_t* input,
                                   uint32_t inputLength, uint8_t* output, uint32_t outputSpace, uint32_t* outputLength,
                                   int padding, PemPassphrase passphrase);

}  // namespace kalshift::crypto
