// Computations that the program's crypto is checked against, written here
// from the algorithms' descriptions with plain OpenSSL calls in OpenSSL's
// default library context.  Nothing here uses the program's own crypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "TestBytes.h"

// SHA-256 of `data` (32 bytes).
std::string Sha256(const std::string& data);

// HMAC-SHA256 of `message` under `key` (32 bytes; empty on failure).
std::string HmacSha256(const std::string& key, const std::string& message);
Bytes HmacSha256(const Bytes& key, const Bytes& message);

// AES-256-CBC of the `length` bytes at `in` under a 32-byte key and a
// 16-byte IV.  Without padding, whole blocks only.  Nothing when OpenSSL
// refuses, as it does for a bad padding on decryption.
std::optional<std::string> AesCbc256(const uint8_t* key, const uint8_t* iv, const uint8_t* in, size_t length,
                                     bool encrypt, bool padding = true);

// The key and IV of the old format's key derivation, which is OpenSSL's
// EVP_BytesToKey for AES-256-CBC and SHA-256: D1 = SHA-256(secret || salt),
// hashed n - 1 more times; D2 = SHA-256(D1 || secret || salt), hashed
// n - 1 more times; key = D1, IV = the first 16 bytes of D2.
struct KeyIv {
  std::string key;  // 32 bytes
  std::string iv;   // 16 bytes
};
KeyIv DeriveByHand(const std::string& secret, const std::string& salt, uint32_t n);

// AES-256-CBC under `k`; "<failed>" when OpenSSL refuses.
std::string AesByHand(const KeyIv& k, const std::string& data, bool encrypt, bool padding = true);

// MGF1 with SHA-256 (RFC 8017): the first `length` bytes of the SHA-256
// digests of `seed` followed by a 4-byte big-endian counter from 0.
std::string Mgf1Sha256(const std::string& seed, size_t length);

// The EME-OAEP block of RFC 8017 (SHA-256 for MGF1) masked from the data
// block `dataBlock` (label hash, padding, separator and message) and the
// 32-byte `seed` exactly as given, without any check of the data block:
// 00 || maskedSeed || maskedDB.  Tests make blocks with it that no encoder
// would make.
std::string OaepMaskByHand(const std::string& seed, const std::string& dataBlock);
