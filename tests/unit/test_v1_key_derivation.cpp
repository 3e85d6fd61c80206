// The v1 key derivation, V1DeriveKey, against the derivation written out
// here and against OpenSSL's EVP_BytesToKey, and the order of its
// argument checks.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ReferenceCrypto.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "crypto/CryptoStartup.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1DeriveKey.h"
#include "v1/V1Errors.h"

using namespace kalshift::crypto;
using namespace kalshift::v1;

namespace {

// Runs V1DeriveKey on fixed secrets, salts and iteration counts and compares the key and IV with
// DeriveByHand and with OpenSSL. Derive makes the call on prefilled buffers, so a test can tell
// bytes that were written from bytes left alone. One test keeps a V1CipherSuite across calls, and
// the last one feeds bad lengths to pin which error wins.
class V1KeyDerivation : public CryptoTest {};

struct Derived {
  int code;
  std::string keyBuffer;  // 64 bytes
  std::string iv;         // 16 bytes
};

// The fill bytes 0xAA and 0xBB stand for "not written": a zero found in keyBuffer afterwards must
// have been put there by V1DeriveKey.
Derived Derive(const std::string& secret, const std::string& salt, uint32_t n) {
  Derived d{0, std::string(64, '\xAA'), std::string(16, '\xBB')};
  d.code = V1DeriveKey(U8(secret), U32(secret.size()), U8(salt), U32(salt.size()), U8(d.keyBuffer), 64, U8(d.iv),
                       16, n);
  return d;
}

TEST_F(V1KeyDerivation, DeriveKeyMatchesTheWrittenOutDerivation) {
  struct Case {
    std::string secret;
    std::string salt;
    uint32_t iterations;
  };
  // The literals with zero bytes carry an explicit length, since std::string would otherwise stop
  // at the first zero; the third secret is 15 bytes with a zero after "key".
  const std::vector<Case> cases = {
      {"password", "saltsalt", 1},
      {"password", std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8), 2},
      {Pattern(300), Pattern(8, 9), 1000},
      {std::string("key\0file\r\nbytes", 15), "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("secret length " + std::to_string(c.secret.size()) + ", n " + std::to_string(c.iterations));
    const Derived d = Derive(c.secret, c.salt, c.iterations);
    ASSERT_EQ(d.code, AES_NO_ERROR);
    const KeyIv want = DeriveByHand(c.secret, c.salt, c.iterations);
    EXPECT_EQ(d.keyBuffer.substr(0, 32), want.key);
    // The key fills half of the 64-byte buffer; the other half must be cleared, not left at 0xAA.
    EXPECT_EQ(d.keyBuffer.substr(32), std::string(32, '\0'));
    EXPECT_EQ(d.iv, want.iv);

    // The same as OpenSSL's EVP_BytesToKey for AES-256-CBC and SHA-256.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr);
    EVP_MD* md = EVP_MD_fetch(CryptoLibraryContext(), "SHA256", nullptr);
    unsigned char key[32], iv[16];
    EXPECT_EQ(EVP_BytesToKey(cipher, md, U8(c.salt), U8(c.secret), static_cast<int>(c.secret.size()),
                             static_cast<int>(c.iterations), key, iv),
              32);
    EVP_MD_free(md);
    EVP_CIPHER_free(cipher);
    EXPECT_EQ(StdString(key, 32), want.key);
    EXPECT_EQ(StdString(iv, 16), want.iv);
  }
}

TEST_F(V1KeyDerivation, DeriveKeyWithAHeldSuiteGivesTheSameResultsRepeatedly) {
  // One suite serves three rounds with different salts, so state left over from an earlier round
  // would show as a wrong key or IV.
  V1CipherSuite suite;
  for (int round = 0; round < 3; ++round) {
    const std::string salt = Pattern(8, round);
    uint8_t key[64], iv[16];
    ASSERT_EQ(V1DeriveKey(suite, U8(std::string("secret!!")), 8, U8(salt), 8, key, 64, iv, 16, 10), AES_NO_ERROR);
    const KeyIv want = DeriveByHand("secret!!", salt, 10);
    EXPECT_EQ(StdString(key, 32), want.key);
    EXPECT_EQ(StdString(iv, 16), want.iv);
  }
}

TEST_F(V1KeyDerivation, DeriveKeyChecksArgumentsInOrder) {
  struct Case {
    uint32_t secretLength, saltLength, keyLength, ivLength;
    int code;
  };
  // Each refused row passes the checks before the one it names. With 7/9/65/17 every length is bad
  // and the secret is reported; 8/9/65/17 reports the salt. A key of 65 or an IV of 17 gives the
  // same code.
  const std::vector<Case> cases = {
      {7, 9, 65, 17, AES_ERROR_SECRET_MIN_LENGTH},
      {8, 9, 65, 17, AES_ERROR_SALT_MAX_LENGTH},
      {8, 8, 65, 16, AES_ERROR_KEY_MAX_LENGTH},
      {8, 8, 64, 17, AES_ERROR_KEY_MAX_LENGTH},
      {8, 8, 64, 16, AES_NO_ERROR},
      {8, 8, 32, 16, AES_NO_ERROR},
      {65536, 8, 64, 16, AES_NO_ERROR},
  };
  const std::string secret = Pattern(65536);
  const std::string salt = Pattern(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.secretLength) + "/" + std::to_string(c.saltLength) + "/" +
                 std::to_string(c.keyLength) + "/" + std::to_string(c.ivLength));
    // Both buffers are larger than the largest length claimed (65 and 17), so a call that wrongly
    // accepts a row still writes inside them.
    std::vector<uint8_t> key(80, 0xAA), iv(20, 0xBB);
    EXPECT_EQ(V1DeriveKey(U8(secret), c.secretLength, U8(salt), c.saltLength, key.data(), c.keyLength, iv.data(),
                          c.ivLength, 3),
              c.code);
    if (c.code != AES_NO_ERROR) {
      EXPECT_EQ(key, std::vector<uint8_t>(80, 0xAA)) << "refused before touching the key buffer";
    }
  }
}

}  // namespace
