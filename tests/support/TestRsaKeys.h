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

// A private key of another type than RSA, as PKCS#8 PEM: "EC" (P-256),
// "ED25519" or "RSA-PSS" (2048 bits).  Empty on failure.
std::string MakeTestPrivateKeyPem(const std::string& type);

// A fixed RSA key pair of 8320 bits (three primes), larger than a key slot
// of the new format can take (8192 bits at most); the same in every
// process, since making one takes long.
const TestRsaKeyPair& OversizedTestRsaKey();

// The private key of `pair` written again, encrypted under `passphrase`.
std::string EncryptTestPrivateKey(const std::string& privatePem, const std::string& passphrase);

// The private key of `privatePem` in the traditional PKCS#1 form ("RSA
// PRIVATE KEY" with "Proc-Type: 4,ENCRYPTED" and a "DEK-Info" line),
// encrypted with AES-256-CBC under `passphrase` (not empty).  Empty on
// failure.
std::string TraditionalEncryptedPrivateKey(const std::string& privatePem, const std::string& passphrase);

// A fixed 1024-bit key pair, the same in every build and process, for key
// blocks that are kept on disk and must unwrap later (the seeds of the old
// format's fuzz targets).  Small, so that each unwrap is cheap.  Header
// only: the fuzz targets, which do not link the test support, use it too.
inline constexpr char kFixedTestRsaPrivatePem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICdwIBADANBgkqhkiG9w0BAQEFAASCAmEwggJdAgEAAoGBALpP6MUKBLgkcR5i\n"
    "jnAILS3hAR34etOIapFLGuRXpPoJq3EbmHsrJ34aB7T6aDpXqfgt/leM7ISgxP/T\n"
    "lgpT6DrcobwjytC+Ws+eg+sVJrqHdZm+VQR0vdrCKwyp6Zrqyl3hLyemCOze0EsT\n"
    "r0h2Lz3+u29xgdJVOvV4NzNL5p6VAgMBAAECgYEAp41Zrmn2GIxdVpAXvNT9nHbv\n"
    "hD6EZ1wVSpkalCPl8B9mGRBSLuJ+X7+VEsLnnSBdcR4b0CyiQBw9TjzAgIU5ILyl\n"
    "SqxUpY+bf/mgGfCdZBfUHkfdDBn/oqquIVgqWV60DelAdqKBiQyQ7SB10829qMx0\n"
    "NkTue75b1w0KcMwYfEECQQDqUP1L47FYCOfv4CudhBKv8geZ5zBZk9ZPHhZPJv5E\n"
    "uxHf6f8mMt9BA6dneiVXZCqBn1AdSLWDB90tUiCyDIQZAkEAy42wO7qr18TPn2tl\n"
    "iRCJHnXlm6UazBG762O2J9Z4/gTjGAvMPPrCEq8xAXVk/NrpDUAcII7DsBZRLjZV\n"
    "G2fd3QJAW6oPTS7n486oHXkO1vIh9V6zhougqIpjHlRg2dohQnYEShpaTHE+UUrC\n"
    "pIJuNT/kOQ0/5BTbnUToS6CDVeP7kQJAOTR+nKqfdKoY92KFTHnbLzZO6ukBmOw6\n"
    "9bI2FQgPRMQ21iEqqtCGDh4yFYjacr1K1bB4tyWoFSqQcf5O+L69+QJBAK46o5Id\n"
    "xHWyqyRG9UewMUbHesUVETS8On8vdsgZKKpRXW7WpGo1UNzxGhPpo86uCPkzSl1I\n"
    "VZkHUSppMHTu5D8=\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr char kFixedTestRsaPublicPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC6T+jFCgS4JHEeYo5wCC0t4QEd\n"
    "+HrTiGqRSxrkV6T6CatxG5h7Kyd+Gge0+mg6V6n4Lf5XjOyEoMT/05YKU+g63KG8\n"
    "I8rQvlrPnoPrFSa6h3WZvlUEdL3awisMqema6spd4S8npgjs3tBLE69Idi89/rtv\n"
    "cYHSVTr1eDczS+aelQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
