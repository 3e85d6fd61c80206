// The crypt buffers of the v1 format, sealed by V1EncryptBuffer and opened by
// V1DecryptBuffer: their layout against buffers made here with plain OpenSSL,
// round trips, what opening leaves behind, mode 0, and the order in which
// sealing and opening refuse.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ReferenceCrypto.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1CryptBuffer.h"
#include "v1/V1Errors.h"

using namespace kalshift::v1;

namespace {

class V1CryptBuffer : public CryptoTest {};

// Result of both Seal and Open: the routine's return code, and the buffer cut to the length that
// fits the outcome. After Open, bytes therefore holds plain text on success and the refused input
// otherwise.
struct Sealed {
  int code;
  std::string bytes;
};

// Seals in place, as a caller must: the plain text sits at the front of a buffer with kV1SealRoom
// spare bytes behind it, and length goes in as the plain length and comes back as the sealed one.
Sealed Seal(const std::string& plain, const std::string& secret, uint32_t n = 1000, int32_t mode = 3) {
  std::string buffer = plain + std::string(kV1SealRoom, '\0');
  uint32_t length = U32(plain.size());
  V1LocalScratch scratch;
  int code = V1EncryptBuffer(U8(buffer), U32(buffer.size()), length, U8(secret), U32(secret.size()),
                             scratch.Areas(), mode, n);
  // On failure length is not relied on; cutting to the plain size drops the spare room and leaves
  // the caller's own bytes for comparison.
  buffer.resize(code == AES_NO_ERROR ? length : plain.size());
  return {code, buffer};
}

// Opens `sealed`; on failure `bytes` is the buffer as the routine left it.
Sealed Open(const std::string& sealed, const std::string& secret, uint32_t n = 1000, int32_t mode = 3) {
  // Opening works in place, so a copy keeps the caller's sealed bytes intact for later comparison
  // or a second opening.
  std::string buffer = sealed;
  uint32_t length = U32(buffer.size());
  V1LocalScratch scratch;
  int code = V1DecryptBuffer(U8(buffer), length, U8(secret), U32(secret.size()), scratch.Areas(), mode, n);
  if (code == AES_NO_ERROR) buffer.resize(length);
  return {code, buffer};
}

// A crypt buffer made entirely here: marker, salt, zero reserved field,
// ciphertext of `ciphertext`, MAC of it under the key of secret and salt.
std::string HandMadeBuffer(const std::string& secret, const std::string& salt, const std::string& ciphertext,
                           uint32_t n = 1000, const std::string& marker = "\x01\x02\x03\x04") {
  // The MAC covers the ciphertext alone. Marker and reserved field are outside it, and the salt
  // counts only through the key derived from it.
  const KeyIv k = DeriveByHand(secret, salt, n);
  return marker + salt + std::string(16, '\0') + ciphertext + HmacSha256(k.key, ciphertext);
}

TEST_F(V1CryptBuffer, SealedBufferHasTheDocumentedLayout) {
  const std::string secret = "correct horse";
  // Sizes on both sides of the 16-byte AES block. Padding always adds 1 to 16 bytes, so 15 plain
  // bytes give 16 of ciphertext, 16 give 32, and 768 give 784, or 844 with the 60 bytes around
  // them.
  for (size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{768}}) {
    SCOPED_TRACE(n);
    const std::string plain = Pattern(n, 11);
    const Sealed s = Seal(plain, secret, 5);
    ASSERT_EQ(s.code, AES_NO_ERROR);
    ASSERT_EQ(s.bytes.size(), V1SealedLength(U32(n)));
    // An all-zero marker would make the buffer unreadable, since opening refuses it with
    // AES_ERROR_BAD_MODE.
    EXPECT_NE(s.bytes.substr(0, 4), std::string(4, '\0'));
    EXPECT_EQ(s.bytes.substr(12, 16), std::string(16, '\0'));
    const KeyIv k = DeriveByHand(secret, s.bytes.substr(4, 8), 5);
    // The ciphertext starts after marker, salt and reserved field (4 + 8 + 16 = 28) and ends
    // before the 32-byte MAC, hence 60 bytes less than the total. For 16 plain bytes that is 92 -
    // 60 = 32.
    const std::string ciphertext = s.bytes.substr(28, s.bytes.size() - 60);
    EXPECT_EQ(ciphertext, AesByHand(k, plain, true));
    EXPECT_EQ(s.bytes.substr(s.bytes.size() - 32), HmacSha256(k.key, ciphertext));
  }
}

TEST_F(V1CryptBuffer, SealAndOpenRoundTripWithFreshSalts) {
  // The shortest and the longest secret accepted; 7 and 65537 bytes are refused in the tests
  // below.
  for (const std::string& secret : {std::string(8, 's'), Pattern(65536, 2)}) {
    const std::string plain = Pattern(768, 12);
    const Sealed a = Seal(plain, secret);
    const Sealed b = Seal(plain, secret);
    ASSERT_EQ(a.code, AES_NO_ERROR);
    ASSERT_EQ(b.code, AES_NO_ERROR);
    // Key and IV both come from secret and salt, so a repeated salt would seal equal plain text to
    // equal bytes.
    EXPECT_NE(a.bytes.substr(4, 8), b.bytes.substr(4, 8));
    EXPECT_NE(a.bytes, b.bytes);
    const Sealed opened = Open(a.bytes, secret);
    ASSERT_EQ(opened.code, AES_NO_ERROR);
    EXPECT_EQ(opened.bytes, plain);
  }
}

TEST_F(V1CryptBuffer, OpeningWipesTheBytesAfterThePlainText) {
  const std::string plain = Pattern(100, 13);
  const Sealed s = Seal(plain, "password");
  std::string buffer = s.bytes;
  uint32_t length = U32(buffer.size());
  V1LocalScratch scratch;
  // Called directly because Open cuts off the tail and drops the scratch areas, which are what
  // this test looks at.
  ASSERT_EQ(V1DecryptBuffer(U8(buffer), length, U8(std::string("password")), 8, scratch.Areas(), 3, 1000),
            AES_NO_ERROR);
  ASSERT_EQ(length, 100u);
  EXPECT_EQ(buffer.substr(0, 100), plain);
  // 100 plain bytes pad to 112 and seal to 172, so 72 bytes that held ciphertext and MAC must now
  // be zero.
  EXPECT_EQ(buffer.substr(100), std::string(s.bytes.size() - 100, '\0'));
  // The salt and reserved field stay in the scratch areas; key, IV and MAC do not.
  EXPECT_EQ(StdString(scratch.salt.Data(), 8), s.bytes.substr(4, 8));
  EXPECT_EQ(StdString(scratch.key.Data(), 64), std::string(64, '\0'));
  EXPECT_EQ(StdString(scratch.iv.Data(), 16), std::string(16, '\0'));
  EXPECT_EQ(StdString(scratch.mac.Data(), 32), std::string(32, '\0'));
}

TEST_F(V1CryptBuffer, ModeZeroLeavesEveryBufferUntouched) {
  // The length is wrong too: 84 - 60 = 24 is no multiple of 16. With the 5-byte secret, every
  // check that mode 3 makes would fail here, so success shows that mode 0 skips them all.
  const std::string whatever = std::string(4, '\0') + Pattern(80);  // zero marker, bad MAC
  EXPECT_EQ(Open(whatever, "short", 1000, 0).code, AES_NO_ERROR);
  EXPECT_EQ(Open(whatever, "short", 1000, 0).bytes, whatever);
  const Sealed s = Seal("plain data", "short", 1000, 0);
  EXPECT_EQ(s.code, AES_NO_ERROR);
  EXPECT_EQ(s.bytes, "plain data");
  // Length 0 succeeds for any mode.
  EXPECT_EQ(Open("", "short").code, AES_NO_ERROR);
  EXPECT_EQ(Seal("", "short").code, AES_NO_ERROR);
}

TEST_F(V1CryptBuffer, OpeningRefusesInTheDocumentedOrder) {
  const std::string secret = "password";
  const std::string salt = "SALTsalt";
  const KeyIv k = DeriveByHand(secret, salt, 1000);
  // "hello" pads to one block, giving 76 bytes, the shortest valid buffer: marker 0-3, salt 4-11,
  // reserved 12-27, ciphertext 28-43, MAC 44-75. The offsets changed below refer to this layout.
  const std::string good = HandMadeBuffer(secret, salt, AesByHand(k, "hello", true));
  ASSERT_EQ(Open(good, secret).code, AES_NO_ERROR);
  ASSERT_EQ(Open(good, secret).bytes, "hello");

  std::string flippedCipher = good;
  flippedCipher[30] ^= 1;
  std::string flippedMac = good;
  flippedMac[good.size() - 1] ^= 1;
  std::string flippedSalt = good;
  // The salt is not under the MAC, but another salt derives another key, so the MAC no longer
  // matches.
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
  // Several cases carry a second, later fault to pin the order: secret length, buffer length,
  // marker, MAC, padding. The zero marker comes with a wrong secret, for example, and must still
  // give AES_ERROR_BAD_MODE.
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
    // This matters most for the bad padding: its first block decrypts properly and its last byte,
    // 0x11 = 17, exceeds the 16-byte block, yet no decrypted byte may show in the buffer.
    EXPECT_EQ(r.bytes, c.buffer) << "a refused buffer is left as it was";
  }
}

TEST_F(V1CryptBuffer, TheMacKeyIsTheAesKeyOfTheBuffer) {
  // A buffer whose MAC is keyed with anything but D1 is refused, even when
  // the ciphertext itself is right.
  const std::string secret = "password", salt = "12345678";
  const KeyIv k = DeriveByHand(secret, salt, 1000);
  const std::string ciphertext = AesByHand(k, "data", true);
  // Built without HandMadeBuffer, which always keys the MAC with the right key.
  const std::string base = "\x09\x09\x09\x09" + salt + std::string(16, '\0') + ciphertext;
  const std::string d2 = Sha256(k.key + secret + salt);  // first round of D2, a near miss
  for (const std::string& macKey : {k.iv + k.iv, d2, std::string(32, '\0')}) {
    EXPECT_EQ(Open(base + HmacSha256(macKey, ciphertext), secret).code, AES_ERROR_AUTH_FAILED);
  }
  // The same base opens under the right MAC key, so the refusals above are due to that key and
  // nothing else.
  EXPECT_EQ(Open(base + HmacSha256(k.key, ciphertext), secret).bytes, "data");
}

TEST_F(V1CryptBuffer, SealingRefusesInTheDocumentedOrderAndKeepsThePlainBytes) {
  const std::string plain = Pattern(40, 14);
  // Tries one refusal and checks that neither length nor plain bytes changed. The capacity is
  // passed apart from the real 140 bytes, so a test can claim less room than there is.
  auto seal = [&](const std::string& secret, uint32_t capacity, V1CryptScratch scratch) {
    std::string buffer = plain + std::string(100, '\0');
    uint32_t length = U32(plain.size());
    int code = V1EncryptBuffer(U8(buffer), capacity, length, U8(secret), U32(secret.size()), scratch, 3, 10);
    EXPECT_EQ(length, plain.size());
    EXPECT_EQ(buffer.substr(0, plain.size()), plain);
    return code;
  };
  V1LocalScratch local;
  // Each of these three differs from the valid areas in one length. The MAC area is made too long,
  // not too short, as its length must match exactly.
  V1CryptScratch shortReserved = local.Areas();
  shortReserved.reservedLength = 15;
  V1CryptScratch shortKey = local.Areas();
  shortKey.keyLength = 31;
  V1CryptScratch longMac = local.Areas();
  longMac.macLength = 33;
  // Capacity and reserved area are wrong here as well, so the secret's length must be checked
  // before them.
  EXPECT_EQ(seal("1234567", 0, shortReserved), AES_ERROR_SECRET_MIN_LENGTH);
  EXPECT_EQ(seal(Pattern(65537), 0, shortReserved), AES_ERROR_SECRET_MAX_LENGTH);
  // 140 bytes are ample for 40 plain ones, so this refusal and the next two come from the scratch
  // lengths.
  EXPECT_EQ(seal("12345678", 140, shortReserved), AES_ERROR_BAD_BUFFER_LEN);
  EXPECT_EQ(seal("12345678", 140, shortKey), AES_ERROR_BAD_BUFFER_LEN);
  EXPECT_EQ(seal("12345678", 140, longMac), AES_ERROR_BAD_BUFFER_LEN);
  // One byte under the required room of 76. The sealed result would need just 108 bytes, but the
  // room asked for does not depend on the actual padding.
  EXPECT_EQ(seal("12345678", 40 + 75, local.Areas()), AES_ERROR_BAD_BUFFER_LEN);

  std::string buffer = plain + std::string(76, '\0');
  uint32_t length = U32(plain.size());
  // Exactly enough room, and mode -1 seals just as 3 does.
  EXPECT_EQ(V1EncryptBuffer(U8(buffer), 40 + 76, length, U8(std::string("12345678")), 8, local.Areas(), -1, 10),
            AES_NO_ERROR);
  // 40 bytes pad to 48, and 60 more make 108, less than the 116 bytes offered.
  EXPECT_EQ(length, V1SealedLength(40));
}

}  // namespace
