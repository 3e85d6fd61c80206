// RSA key pairs in PEM for tests, made with the real OpenSSL in the
// program's library context when crypto is started (else OpenSSL's default
// context).
#pragma once

#include <string>

struct TestRsaKeyPair {
  std::string privatePem;  // PKCS#8 "PRIVATE KEY", or "ENCRYPTED PRIVATE KEY" with a passphrase
  std::string publicPem;   // "PUBLIC KEY"
};

// A new key pair of `bits` bits.  With a non-empty passphrase the private
// key is encrypted with AES-256-CBC under it.  Empty strings on failure.
TestRsaKeyPair MakeTestRsaKeyPair(int bits = 2048, const std::string& passphrase = "");

// One of a few 2048-bit key pairs made once per process (index 0, 1, 2...),
// without passphrase, so that tests do not pay for key generation each time.
const TestRsaKeyPair& SharedTestRsaKey(int index);

// The private key of `pair` written again, encrypted under `passphrase`.
std::string EncryptTestPrivateKey(const std::string& privatePem, const std::string& passphrase);

// The private key of `privatePem` in the traditional PKCS#1 form ("RSA
// PRIVATE KEY" with "Proc-Type: 4,ENCRYPTED" and a "DEK-Info" line),
// encrypted with AES-256-CBC under `passphrase` (not empty).  Empty on
// failure.
std::string TraditionalEncryptedPrivateKey(const std::string& privatePem, const std::string& passphrase);
