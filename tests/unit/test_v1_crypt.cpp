// Key derivation, AES-CBC, HMAC and the crypt buffers of the v1 format,
// checked against computations made here with plain OpenSSL calls.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ReferenceCrypto.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "crypto/CryptoStartup.h"
#include "crypto/HmacSha256Context.h"
#include "foundation/UString.h"
#include "v1/KalmorV1CryptStream.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1AesCbc.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1CryptBuffer.h"
#include "v1/V1DeriveKey.h"
#include "v1/V1Errors.h"
#include "v1/V1Hmac.h"
#include "v1/V1RandomBytes.h"

namespace {

class V1Crypt : public CryptoTest {};

// --- Helpers over the routines under test ---

struct Derived {
  int code;
  std::string keyBuffer;  // 64 bytes
  std::string iv;         // 16 bytes
};

Derived Derive(const std::string& secret, const std::string& salt, uint32_t n) {
  // The areas start with 0xAA and 0xBB so that a byte the derivation leaves alone can be told from
  // one it sets to zero.
  Derived d{0, std::string(64, '\xAA'), std::string(16, '\xBB')};
  d.code = V1DeriveKey(U8(secret), U32(secret.size()), U8(salt), U32(salt.size()), U8(d.keyBuffer), 64, U8(d.iv),
                       16, n);
  return d;
}

// Result of both Seal and Open: the code returned and the buffer as the call left it.
struct Sealed {
  int code;
  std::string bytes;
};

// Seals a copy of the plain text in place. The buffer needs spare room behind the text, since
// marker, salt, reserved field, padding and MAC make it longer. V1EncryptBuffer changes length to
// the sealed size.
Sealed Seal(const std::string& plain, const std::string& secret, uint32_t n = 1000, int32_t mode = 3) {
  std::string buffer = plain + std::string(kV1SealRoom, '\0');
  uint32_t length = U32(plain.size());
  V1LocalScratch scratch;
  int code = V1EncryptBuffer(U8(buffer), U32(buffer.size()), length, U8(secret), U32(secret.size()),
                             scratch.Areas(), mode, n);
  // After a refusal the spare room is cut off again, so the caller can compare the bytes with its
  // plain text.
  buffer.resize(code == AES_NO_ERROR ? length : plain.size());
  return {code, buffer};
}

Sealed Open(const std::string& sealed, const std::string& secret, uint32_t n = 1000, int32_t mode = 3) {
  std::string buffer = sealed;
  uint32_t length = U32(buffer.size());
  V1LocalScratch scratch;
  int code = V1DecryptBuffer(U8(buffer), length, U8(secret), U32(secret.size()), scratch.Areas(), mode, n);
  // Only a success shortens the buffer. After a refusal it keeps its full size, so a test can
  // check that no byte of it changed.
  if (code == AES_NO_ERROR) buffer.resize(length);
  return {code, buffer};
}

// A crypt buffer made entirely here: marker, salt, zero reserved field,
// ciphertext of `ciphertext`, MAC of it under the key of secret and salt.
std::string HandMadeBuffer(const std::string& secret, const std::string& salt, const std::string& ciphertext,
                           uint32_t n = 1000, const std::string& marker = "\x01\x02\x03\x04") {
  const KeyIv k = DeriveByHand(secret, salt, n);
  // The fields take 4 + 8 + 16 bytes before the ciphertext and 32 after it, 60 in all. The MAC
  // covers the ciphertext alone, not marker, salt or reserved field.
  return marker + salt + std::string(16, '\0') + ciphertext + HmacSha256(k.key, ciphertext);
}

// --- Key derivation ---

TEST_F(V1Crypt, DeriveKeyMatchesTheWrittenOutDerivation) {
  struct Case {
    std::string secret;
    std::string salt;
    uint32_t iterations;
  };
  // Secrets and salts are bytes with a length, not C strings: one salt begins with a zero byte and
  // one secret has one in its middle, so a derivation that stopped there would give another key.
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
    // The key takes only 32 of the 64 bytes. The second half must be cleared, which shows because
    // Derive had filled it with 0xAA.
    EXPECT_EQ(d.keyBuffer.substr(32), std::string(32, '\0'));
    EXPECT_EQ(d.iv, want.iv);

    // The same as OpenSSL's EVP_BytesToKey for AES-256-CBC and SHA-256.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr);
    EVP_MD* md = EVP_MD_fetch(CryptoLibraryContext(), "SHA256", nullptr);
    unsigned char key[32], iv[16];
    // The return value is the key length, 32 for AES-256. The salt is passed without a length
    // because EVP_BytesToKey reads exactly 8 bytes.
    EXPECT_EQ(EVP_BytesToKey(cipher, md, U8(c.salt), U8(c.secret), static_cast<int>(c.secret.size()),
                             static_cast<int>(c.iterations), key, iv),
              32);
    // Fetched algorithm objects belong to the caller and must be freed in each round of the loop.
    EVP_MD_free(md);
    EVP_CIPHER_free(cipher);
    EXPECT_EQ(StdString(key, 32), want.key);
    EXPECT_EQ(StdString(iv, 16), want.iv);
  }
}

TEST_F(V1Crypt, DeriveKeyWithAHeldSuiteGivesTheSameResultsRepeatedly) {
  // One suite serves all three rounds, each with its own salt. Anything left over from an earlier
  // derivation would make a later key or IV differ from the one computed by hand.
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

TEST_F(V1Crypt, DeriveKeyChecksArgumentsInOrder) {
  struct Case {
    uint32_t secretLength, saltLength, keyLength, ivLength;
    int code;
  };
  // The first row breaks all four limits and the following ones mend them from the left, so each
  // code shows which check comes first. An IV length of 17 gives the same code as a key length of
  // 65. A key length of 32 is accepted as well as 64.
  const std::vector<Case> cases = {
      {7, 9, 65, 17, AES_ERROR_SECRET_MIN_LENGTH},
      {8, 9, 65, 17, AES_ERROR_SALT_MAX_LENGTH},
      {8, 8, 65, 16, AES_ERROR_KEY_MAX_LENGTH},
      {8, 8, 64, 17, AES_ERROR_KEY_MAX_LENGTH},
      {8, 8, 64, 16, AES_NO_ERROR},
      {8, 8, 32, 16, AES_NO_ERROR},
      {65536, 8, 64, 16, AES_NO_ERROR},
  };
  // As long as the largest length in the table. The salt likewise has 9 bytes, so even the refused
  // length describes bytes that exist.
  const std::string secret = Pattern(65536);
  const std::string salt = Pattern(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.secretLength) + "/" + std::to_string(c.saltLength) + "/" +
                 std::to_string(c.keyLength) + "/" + std::to_string(c.ivLength));
    // Both areas are larger than any length claimed for them (65 and 17), so a write up to a
    // claimed length would stay inside them and be seen by the comparison below.
    std::vector<uint8_t> key(80, 0xAA), iv(20, 0xBB);
    EXPECT_EQ(V1DeriveKey(U8(secret), c.secretLength, U8(salt), c.saltLength, key.data(), c.keyLength, iv.data(),
                          c.ivLength, 3),
              c.code);
    if (c.code != AES_NO_ERROR) {
      EXPECT_EQ(key, std::vector<uint8_t>(80, 0xAA)) << "refused before touching the key buffer";
    }
  }
}

// --- AES-CBC and HMAC ---

TEST_F(V1Crypt, AesCbcRoundTripsAndMatchesPlainOpenSsl) {
  const KeyIv k{Pattern(32, 3), Pattern(16, 4)};
  // The ciphertext lengths are 16, 32, 32 and 784: always the next multiple of 16 above the input,
  // even when the input is a multiple already.
  for (size_t n : {size_t{1}, size_t{16}, size_t{31}, size_t{768}}) {
    SCOPED_TRACE(n);
    const std::string plain = Pattern(n);
    std::string out(n + 16, '\0');
    uint32_t length = 99;
    ASSERT_EQ(V1AesCbcEncrypt(U8(k.key), U8(k.iv), U8(plain), U32(n), U8(out), U32(out.size()), &length),
              AES_NO_ERROR);
    out.resize(length);
    EXPECT_EQ(out, AesByHand(k, plain, true));
    std::string back(out.size(), '\0');
    // The output room has to be the full ciphertext length, because decryption asks for that
    // before it knows how much of it is padding.
    ASSERT_EQ(V1AesCbcDecrypt(U8(k.key), U8(k.iv), U8(out), U32(out.size()), U8(back), U32(back.size()), &length),
              AES_NO_ERROR);
    EXPECT_EQ(back.substr(0, length), plain);
  }
}

TEST_F(V1Crypt, AesCbcLengthRules) {
  const std::string key(32, 'k'), iv(16, 'i'), data(64, 'd');
  std::string out(128, '\0');
  uint32_t length = 5;
  EXPECT_EQ(V1AesCbcEncrypt(U8(key), U8(iv), U8(data), 0, U8(out), 0, &length), AES_NO_ERROR);
  EXPECT_EQ(length, 0u);
  // The room needed is the input length plus 16. For 32 bytes that is exactly the ciphertext, 48.
  EXPECT_EQ(V1AesCbcEncrypt(U8(key), U8(iv), U8(data), 32, U8(out), 47, &length), AES_ERROR_BAD_BUFFER_LEN);
  EXPECT_EQ(V1AesCbcEncrypt(U8(key), U8(iv), U8(data), 32, U8(out), 48, &length), AES_NO_ERROR);
  EXPECT_EQ(V1AesCbcDecrypt(U8(key), U8(iv), U8(data), 0, U8(out), 0, &length), AES_NO_ERROR);
  EXPECT_EQ(V1AesCbcDecrypt(U8(key), U8(iv), U8(data), 33, U8(out), 128, &length), AES_ERROR_BAD_BUFFER_LEN);
  EXPECT_EQ(V1AesCbcDecrypt(U8(key), U8(iv), U8(data), 32, U8(out), 31, &length), AES_ERROR_BUFFER_OVERFLOW);
  // A block whose plain form ends in 0x07 without six more 0x07 bytes before it.
  std::string garbage = AesByHand({key, iv}, std::string(15, 'x') + '\x07', true, false);
  // One block and ample room pass the length checks, so this code can come only from the padding,
  // which is checked at the end of the decryption.
  EXPECT_EQ(V1AesCbcDecrypt(U8(key), U8(iv), U8(garbage), 16, U8(out), 128, &length),
            AES_ERROR_EVP_DECRYPT_CIPHER_FINAL);
  EXPECT_EQ(length, 0u);
}

TEST_F(V1Crypt, HmacUsesTheFirst32BytesOfTheKeyBuffer) {
  // The two halves differ, so a MAC made with all 64 bytes or with the second half would not
  // match.
  const std::string keyBuffer = Pattern(32, 5) + Pattern(32, 6);
  // An empty message has a MAC too. 784 is the ciphertext length of a 768-byte chunk.
  for (size_t n : {size_t{0}, size_t{1}, size_t{784}}) {
    const std::string message = Pattern(n, 7);
    uint8_t mac[32];
    ASSERT_EQ(V1Hmac(U8(keyBuffer), 64, U8(message), U32(n), mac, 32), AES_NO_ERROR);
    EXPECT_EQ(StdString(mac, 32), HmacSha256(keyBuffer.substr(0, 32), message)) << n;
  }
}

TEST_F(V1Crypt, HmacRefusesBadLengthsOutputFirst) {
  const std::string key(64, 'k');
  uint8_t mac[40];
  // The key length is wrong in the first three calls, but its own code appears only once the
  // output length is 32. A longer output is refused just like a shorter one.
  EXPECT_EQ(V1Hmac(U8(key), 31, U8(key), 4, mac, 31), AES_ERROR_HMAC_MAX_LENGTH);
  EXPECT_EQ(V1Hmac(U8(key), 31, U8(key), 4, mac, 33), AES_ERROR_HMAC_MAX_LENGTH);
  EXPECT_EQ(V1Hmac(U8(key), 31, U8(key), 4, mac, 32), AES_ERROR_KEY_LENGTH);
  EXPECT_EQ(V1Hmac(U8(key), 32, U8(key), 4, mac, 32), AES_NO_ERROR);
}

TEST_F(V1Crypt, HmacContextRefusesShortKeysAndOtherOutputLengths) {
  const std::string key = Pattern(64, 8);
  HmacSha256Context mac;
  EXPECT_EQ(mac.Init(nullptr, 32), 0);
  EXPECT_EQ(mac.Init(U8(key), 31), 0);
  // No key has been set at this point, as both Init calls failed. An update with nothing to add
  // does not look at the state.
  EXPECT_EQ(mac.Update(nullptr, 0), 1) << "count 0 succeeds at once";

  ASSERT_EQ(mac.Init(U8(key), 64), 1);  // the whole key is used
  const std::string message = Pattern(1000, 9);
  // Splitting the message into 10 and 990 bytes must give the same MAC as passing it whole.
  ASSERT_EQ(mac.Update(U8(message), 10), 1);
  ASSERT_EQ(mac.Update(U8(message) + 10, 990), 1);
  std::string out(33, '\x5A');
  // A refused Final must not end the computation either: the call with 32 below still gives the
  // MAC of everything added so far.
  EXPECT_EQ(mac.Final(U8(out), 31), 0);
  EXPECT_EQ(mac.Final(U8(out), 33), 0);
  EXPECT_EQ(out, std::string(33, '\x5A')) << "refused lengths leave the output untouched";
  ASSERT_EQ(mac.Final(U8(out), 32), 1);
  EXPECT_EQ(out.substr(0, 32), HmacSha256(key, message));

  // Restart begins a new message under the key already held, so the key need not be passed or kept
  // by the caller.
  ASSERT_EQ(mac.Restart(), 1);  // same key again
  ASSERT_EQ(mac.Update(U8(message), 1000), 1);
  ASSERT_EQ(mac.Final(U8(out), 32), 1);
  EXPECT_EQ(out.substr(0, 32), HmacSha256(key, message));

  ASSERT_EQ(mac.Init(U8(key), 32), 1);  // a new key on the same object
  // No Update came after the new Init, so this is the MAC of the empty message. It also shows that
  // nothing of the previous message or of the longer key remains.
  ASSERT_EQ(mac.Final(U8(out), 32), 1);
  EXPECT_EQ(out.substr(0, 32), HmacSha256(key.substr(0, 32), ""));

  mac.Free();
  // After Free the object has no key and refuses to work. One byte is passed here because an
  // update with count 0 succeeds even without a key.
  EXPECT_EQ(mac.Update(U8(message), 1), 0);
  EXPECT_EQ(mac.Final(U8(out), 32), 0);
  EXPECT_EQ(mac.Restart(), 0);
}

TEST_F(V1Crypt, RandomBytesAreDrawn) {
  uint8_t a[32] = {}, b[32] = {};
  // The two calls report differently: this one returns the number of bytes drawn, V1RandomSalt a
  // status code.
  EXPECT_EQ(V1RandomBytes(a, 32), 32);
  EXPECT_EQ(V1RandomSalt(b, 32), AES_NO_ERROR);
  // Both arrays start as zeros, so they would compare equal if neither call wrote anything. Two
  // real draws of 32 bytes agree with a chance of 1 in 2^256.
  EXPECT_NE(std::memcmp(a, b, 32), 0);
}

// --- Crypt buffers ---

TEST_F(V1Crypt, SealedBufferHasTheDocumentedLayout) {
  const std::string secret = "correct horse";
  // These lengths lie on both sides of a block boundary: 15 bytes seal to 16 + 60 = 76, while 16
  // and 17 both seal to 32 + 60 = 92.
  for (size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{768}}) {
    SCOPED_TRACE(n);
    const std::string plain = Pattern(n, 11);
    const Sealed s = Seal(plain, secret, 5);
    ASSERT_EQ(s.code, AES_NO_ERROR);
    ASSERT_EQ(s.bytes.size(), V1SealedLength(U32(n)));
    // The marker must not be all zero, because opening refuses a zero marker as a bad mode.
    EXPECT_NE(s.bytes.substr(0, 4), std::string(4, '\0'));
    EXPECT_EQ(s.bytes.substr(12, 16), std::string(16, '\0'));
    // The salt at offset 4 is all that is needed besides the secret and the iteration count. The
    // count is not stored in the buffer, so both sides must know it.
    const KeyIv k = DeriveByHand(secret, s.bytes.substr(4, 8), 5);
    // Starts after the 28 header bytes and leaves out 28 + 32 = 60 bytes in total, the last 32
    // being the MAC.
    const std::string ciphertext = s.bytes.substr(28, s.bytes.size() - 60);
    EXPECT_EQ(ciphertext, AesByHand(k, plain, true));
    EXPECT_EQ(s.bytes.substr(s.bytes.size() - 32), HmacSha256(k.key, ciphertext));
  }
}

TEST_F(V1Crypt, SealAndOpenRoundTripWithFreshSalts) {
  // The shortest and the longest secret that are accepted, 8 and 65536 bytes.
  for (const std::string& secret : {std::string(8, 's'), Pattern(65536, 2)}) {
    const std::string plain = Pattern(768, 12);
    const Sealed a = Seal(plain, secret);
    const Sealed b = Seal(plain, secret);
    ASSERT_EQ(a.code, AES_NO_ERROR);
    ASSERT_EQ(b.code, AES_NO_ERROR);
    // A new salt gives a new key and IV, so sealing the same text twice yields different bytes and
    // does not reveal that the texts are equal.
    EXPECT_NE(a.bytes.substr(4, 8), b.bytes.substr(4, 8));
    EXPECT_NE(a.bytes, b.bytes);
    const Sealed opened = Open(a.bytes, secret);
    ASSERT_EQ(opened.code, AES_NO_ERROR);
    EXPECT_EQ(opened.bytes, plain);
  }
}

TEST_F(V1Crypt, OpeningWipesTheBytesAfterThePlainText) {
  const std::string plain = Pattern(100, 13);
  const Sealed s = Seal(plain, "password");
  std::string buffer = s.bytes;
  uint32_t length = U32(buffer.size());
  V1LocalScratch scratch;
  // Called directly and not through Open, which would cut the buffer to the plain length and hide
  // the bytes behind it.
  ASSERT_EQ(V1DecryptBuffer(U8(buffer), length, U8(std::string("password")), 8, scratch.Areas(), 3, 1000),
            AES_NO_ERROR);
  ASSERT_EQ(length, 100u);
  EXPECT_EQ(buffer.substr(0, 100), plain);
  // 100 bytes encrypt to 112 and seal to 172, so 72 bytes after the plain text must be zero.
  // Otherwise remains of the padding, the ciphertext or the MAC would stay in the caller's buffer.
  EXPECT_EQ(buffer.substr(100), std::string(s.bytes.size() - 100, '\0'));
  // The salt and reserved field stay in the scratch areas; key, IV and MAC do not.
  EXPECT_EQ(StdString(scratch.salt, 8), s.bytes.substr(4, 8));
  // The derived values are wiped before the call returns, so a scratch area that lives longer than
  // the call does not keep the key.
  EXPECT_EQ(StdString(scratch.key, 64), std::string(64, '\0'));
  EXPECT_EQ(StdString(scratch.iv, 16), std::string(16, '\0'));
  EXPECT_EQ(StdString(scratch.mac, 32), std::string(32, '\0'));
}

TEST_F(V1Crypt, ModeZeroLeavesEveryBufferUntouched) {
  const std::string whatever = std::string(4, '\0') + Pattern(80);  // zero marker, bad MAC
  // The 5-byte secret would be refused in any other mode, so success shows that mode 0 returns
  // before the secret, the marker and the MAC are looked at.
  EXPECT_EQ(Open(whatever, "short", 1000, 0).code, AES_NO_ERROR);
  EXPECT_EQ(Open(whatever, "short", 1000, 0).bytes, whatever);
  const Sealed s = Seal("plain data", "short", 1000, 0);
  // Sealing in mode 0 also leaves the length alone: no header, padding or MAC is added.
  EXPECT_EQ(s.code, AES_NO_ERROR);
  EXPECT_EQ(s.bytes, "plain data");
  // Length 0 succeeds for any mode.
  EXPECT_EQ(Open("", "short").code, AES_NO_ERROR);
  EXPECT_EQ(Seal("", "short").code, AES_NO_ERROR);
}

TEST_F(V1Crypt, OpeningRefusesInTheDocumentedOrder) {
  const std::string secret = "password";
  const std::string salt = "SALTsalt";
  const KeyIv k = DeriveByHand(secret, salt, 1000);
  // "hello" pads to one block, so this is the smallest valid buffer: 16 + 60 = 76 bytes. The bad
  // lengths below are built around that number.
  const std::string good = HandMadeBuffer(secret, salt, AesByHand(k, "hello", true));
  ASSERT_EQ(Open(good, secret).code, AES_NO_ERROR);
  ASSERT_EQ(Open(good, secret).bytes, "hello");

  std::string flippedCipher = good;
  // Byte 30 lies in the ciphertext, which takes bytes 28 to 43 here.
  flippedCipher[30] ^= 1;
  std::string flippedMac = good;
  flippedMac[good.size() - 1] ^= 1;
  std::string flippedSalt = good;
  // Byte 5 lies in the salt (bytes 4 to 11). The MAC does not cover the salt, but another salt
  // derives another key, so the MAC fails all the same.
  flippedSalt[5] ^= 1;
  std::string zeroMarker = good;
  zeroMarker.replace(0, 4, std::string(4, '\0'));
  // Ciphertext whose last block does not end in valid padding, under a valid MAC.
  const std::string badPadding =
      HandMadeBuffer(secret, salt, AesByHand(k, std::string(31, 'p') + '\x11', true, false));
  // A ciphertext block plus 60: structurally valid, then refused by the MAC.
  const std::string random76 = "\x01\x01\x01\x01" + Pattern(72, 4);

  struct Case {
    const char* name;
    std::string buffer;
    std::string secret;
    uint32_t iterations;
    int code;
  };
  // The first two rows also have a bad length, so their codes show that the secret is checked
  // first. The lengths 77 and 84 leave 17 and 24 bytes of ciphertext, no whole blocks. The zero
  // marker comes with a wrong secret and is still reported as a bad mode, so the marker is checked
  // before the MAC. Padding is judged last, once the MAC has matched.
  const std::vector<Case> cases = {
      {"7-byte secret before bad length", good.substr(0, 75), "1234567", 1000, AES_ERROR_SECRET_MIN_LENGTH},
      {"65537-byte secret", good.substr(0, 75), Pattern(65537), 1000, AES_ERROR_SECRET_MAX_LENGTH},
      {"75 bytes", good.substr(0, 75), secret, 1000, AES_ERROR_BAD_BUFFER_LEN},
      {"77 bytes", good + "x", secret, 1000, AES_ERROR_BAD_BUFFER_LEN},
      {"length minus 60 not a multiple of 16", good + std::string(8, 'x'), secret, 1000, AES_ERROR_BAD_BUFFER_LEN},
      {"zero marker", zeroMarker, "wrong secret", 1000, AES_ERROR_BAD_MODE},
      {"wrong secret", good, "password2", 1000, AES_ERROR_AUTH_FAILED},
      {"other iteration count", good, secret, 999, AES_ERROR_AUTH_FAILED},
      {"ciphertext bit", flippedCipher, secret, 1000, AES_ERROR_AUTH_FAILED},
      {"MAC bit", flippedMac, secret, 1000, AES_ERROR_AUTH_FAILED},
      {"salt bit", flippedSalt, secret, 1000, AES_ERROR_AUTH_FAILED},
      {"76 random bytes", random76, secret, 1000, AES_ERROR_AUTH_FAILED},
      {"bad padding", badPadding, secret, 1000, AES_ERROR_EVP_DECRYPT_CIPHER_FINAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sealed r = Open(c.buffer, c.secret, c.iterations);
    EXPECT_EQ(r.code, c.code);
    // This holds for the padding case too, where the refusal comes only during decryption: plain
    // bytes must not reach the buffer before the whole ciphertext has been accepted.
    EXPECT_EQ(r.bytes, c.buffer) << "a refused buffer is left as it was";
  }
}

TEST_F(V1Crypt, TheMacKeyIsTheAesKeyOfTheBuffer) {
  // A buffer whose MAC is keyed with anything but D1 is refused, even when
  // the ciphertext itself is right.
  const std::string secret = "password", salt = "12345678";
  const KeyIv k = DeriveByHand(secret, salt, 1000);
  const std::string ciphertext = AesByHand(k, "data", true);
  const std::string base = "\x09\x09\x09\x09" + salt + std::string(16, '\0') + ciphertext;
  const std::string d2 = Sha256(k.key + secret + salt);  // first round of D2, a near miss
  // The IV is doubled to reach 32 bytes. All three keys have the right length, so only their value
  // can cause the refusal.
  for (const std::string& macKey : {k.iv + k.iv, d2, std::string(32, '\0')}) {
    EXPECT_EQ(Open(base + HmacSha256(macKey, ciphertext), secret).code, AES_ERROR_AUTH_FAILED);
  }
  // The same base opens with the right MAC key, which shows that the refusals above came from the
  // MAC and not from another field.
  EXPECT_EQ(Open(base + HmacSha256(k.key, ciphertext), secret).bytes, "data");
}

TEST_F(V1Crypt, SealingRefusesInTheDocumentedOrderAndKeepsThePlainBytes) {
  const std::string plain = Pattern(40, 14);
  // Seals the 40 plain bytes with the given secret, stated capacity and scratch areas. It checks
  // on every call that text and length are unchanged, so it suits refusals only: a successful seal
  // would change both.
  auto seal = [&](const std::string& secret, uint32_t capacity, V1CryptScratch scratch) {
    std::string buffer = plain + std::string(100, '\0');
    uint32_t length = U32(plain.size());
    int code = V1EncryptBuffer(U8(buffer), capacity, length, U8(secret), U32(secret.size()), scratch, 3, 10);
    EXPECT_EQ(length, plain.size());
    EXPECT_EQ(buffer.substr(0, plain.size()), plain);
    return code;
  };
  V1LocalScratch local;
  // Each variant is a copy with one length altered, so the areas in local keep their proper
  // lengths for the calls further down.
  V1CryptScratch shortReserved = local.Areas();
  shortReserved.reservedLength = 15;
  V1CryptScratch shortKey = local.Areas();
  shortKey.keyLength = 31;
  V1CryptScratch longMac = local.Areas();
  longMac.macLength = 33;
  // Capacity and scratch length are wrong here as well, but the secret is reported first.
  EXPECT_EQ(seal("1234567", 0, shortReserved), AES_ERROR_SECRET_MIN_LENGTH);
  EXPECT_EQ(seal(Pattern(65537), 0, shortReserved), AES_ERROR_SECRET_MAX_LENGTH);
  // The capacity of 140 is ample, so in these three calls the scratch length alone causes the
  // refusal. The MAC area must not be too long either.
  EXPECT_EQ(seal("12345678", 140, shortReserved), AES_ERROR_BAD_BUFFER_LEN);
  EXPECT_EQ(seal("12345678", 140, shortKey), AES_ERROR_BAD_BUFFER_LEN);
  EXPECT_EQ(seal("12345678", 140, longMac), AES_ERROR_BAD_BUFFER_LEN);
  // The room asked for is the text plus 76: the 60 fixed bytes and a full block of padding. 40 +
  // 75 is refused although the sealed result would take only 108 bytes.
  EXPECT_EQ(seal("12345678", 40 + 75, local.Areas()), AES_ERROR_BAD_BUFFER_LEN);

  std::string buffer = plain + std::string(76, '\0');
  uint32_t length = U32(plain.size());
  // Exactly 76 bytes of room are enough. Mode -1 seals just as mode 3 does.
  EXPECT_EQ(V1EncryptBuffer(U8(buffer), 40 + 76, length, U8(std::string("12345678")), 8, local.Areas(), -1, 10),
            AES_NO_ERROR);
  // 40 bytes pad to 48, and with the 60 fixed bytes the result is 108, less than the room
  // demanded.
  EXPECT_EQ(length, V1SealedLength(40));
}

TEST_F(V1Crypt, CryptStreamOpensManyChunksAndResetWipesIt) {
  const std::string secret = "stream secret";
  KalmorV1CryptStream stream;
  EXPECT_EQ(stream.Mode(), -1);
  EXPECT_EQ(stream.Iterations(), 1000u);
  // Secret, mode and iteration count are set once and then hold for every chunk, until Reset.
  ASSERT_EQ(stream.SetSecret(U8(secret), U32(secret.size())), 1);
  stream.SetMode(3);
  stream.SetIterations(20);
  for (int i = 0; i < 4; ++i) {
    // Three full chunks of 768 bytes and a short last one of 5. The stream must handle each by its
    // own length.
    const std::string plain = Pattern(i == 3 ? 5 : 768, i);
    std::string buffer = plain + std::string(kV1SealRoom, '\0');
    uint32_t length = U32(plain.size());
    ASSERT_EQ(stream.Encrypt(U8(buffer), U32(buffer.size()), length), AES_NO_ERROR);
    buffer.resize(length);
    // A chunk opens outside the stream with just the secret and the count of 20, so it depends on
    // no earlier chunk.
    ASSERT_EQ(Open(buffer, secret, 20).bytes, plain) << "chunk " << i;
    // Taken before Decrypt, which overwrites the buffer in place with the plain text.
    const std::string salt = buffer.substr(4, 8);
    ASSERT_EQ(stream.Decrypt(U8(buffer), length), AES_NO_ERROR);
    EXPECT_EQ(buffer.substr(0, length), plain);
    // The stream keeps the salt of the chunk it handled last, and Reset has to clear it.
    EXPECT_EQ(StdString(stream.Salt(), 8), salt);
  }
  stream.Reset();
  EXPECT_EQ(stream.SecretLength(), 0u);
  EXPECT_EQ(StdString(stream.Salt(), 8), std::string(8, '\0'));
  std::string buffer = Seal("x", secret).bytes;
  uint32_t length = U32(buffer.size());
  // The buffer itself is well formed. It is refused because the secret now has length 0, below the
  // minimum of 8, and that is checked before anything is derived.
  EXPECT_EQ(stream.Decrypt(U8(buffer), length), AES_ERROR_SECRET_MIN_LENGTH);

  // One byte over the limit is refused as a whole: the secret is not cut to 65536 bytes, and the
  // stream is left without one. Exactly 65536 is accepted below.
  EXPECT_EQ(stream.SetSecret(U8(Pattern(65537)), 65537), 0);
  EXPECT_EQ(stream.SecretLength(), 0u);
  EXPECT_EQ(stream.SetSecret(U8(Pattern(65536)), 65536), 1);
}

}  // namespace
