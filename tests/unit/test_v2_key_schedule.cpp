// The v2 key schedule against independent computations with raw OpenSSL
// calls: the KBKDF subkeys against their one-block HMAC formula, AES key
// wrap against RFC 3394, PBKDF2 against PKCS5_PBKDF2_HMAC, the header MAC.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "V2TestFiles.h"
#include "crypto/RandomBytes.h"
#include "v2/V2KeySchedule.h"

using namespace kalshift::crypto;
using namespace kalshift::v2;

namespace {

// Checks the v2 key derivation, key wrap and header MAC routines by running them on fixed inputs
// and comparing the results with values computed another way or with a published vector. Counting
// supplies those inputs as runs of rising bytes, so that keys, salts and identifiers are
// repeatable and a swapped or shifted byte changes the result. Failure cases alter one bit or the
// length of an otherwise good input. Only the random generator test has no expected value and
// compares its outputs with zeros and with each other.
Bytes Counting(size_t n, uint8_t start) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

class V2KeyScheduleTest : public V2CryptoTest {};

TEST_F(V2KeyScheduleTest, SubkeysEqualTheOneBlockHmacFormula) {
  const Bytes fileKey = Counting(32, 0x00);
  const Bytes fileId = Counting(16, 0xA0);
  uint8_t header[32], data[32], mac[32];
  ASSERT_EQ(DeriveFileKeys(fileKey.data(), fileId.data(), header, data, mac), 1);
  // The labels are spelled out here instead of using the constants, so a changed constant breaks
  // this test. Files already written depend on these exact bytes.
  EXPECT_EQ(Bytes(header, header + 32), SubkeyByFormula(fileKey, "kalmor 2026102 header MAC", fileId));
  EXPECT_EQ(Bytes(data, data + 32), SubkeyByFormula(fileKey, "kalmor 2026102 data encryption", fileId));
  EXPECT_EQ(Bytes(mac, mac + 32), SubkeyByFormula(fileKey, "kalmor 2026102 data MAC", fileId));
  // The three keys differ from each other and from the file key.
  EXPECT_NE(Bytes(header, header + 32), Bytes(data, data + 32));
  EXPECT_NE(Bytes(data, data + 32), Bytes(mac, mac + 32));
  EXPECT_NE(Bytes(mac, mac + 32), fileKey);
}

TEST_F(V2KeyScheduleTest, LabelsHaveTheirFixedLengths) {
  // sizeof counts the terminating NUL of the array, which is not part of the label, hence the
  // minus one.
  EXPECT_EQ(sizeof kV2HeaderMacLabel - 1, 25u);
  EXPECT_EQ(sizeof kV2DataKeyLabel - 1, 30u);
  EXPECT_EQ(sizeof kV2DataMacLabel - 1, 23u);
}

TEST_F(V2KeyScheduleTest, KbkdfTakesLabelAndContextAsGiven) {
  const Bytes key = Counting(32, 0x40);
  const Bytes context = Counting(16, 0x01);
  uint8_t out[32];
  // The label length is passed separately and leaves out the NUL: 3 for "abc".
  ASSERT_EQ(KbkdfSha256(key.data(), "abc", 3, context.data(), context.size(), out), 1);
  EXPECT_EQ(Bytes(out, out + 32), SubkeyByFormula(key, "abc", context));
  // Another file identifier gives other keys.
  Bytes other = context;
  // One flipped bit in the last context byte, 0x10 to 0x11, is enough to need a different key; it
  // also shows that the context is used to its end.
  other[15] ^= 1;
  uint8_t out2[32];
  ASSERT_EQ(KbkdfSha256(key.data(), "abc", 3, other.data(), other.size(), out2), 1);
  EXPECT_NE(Bytes(out, out + 32), Bytes(out2, out2 + 32));
}

TEST_F(V2KeyScheduleTest, KeyWrapMatchesRfc3394AndUnwrapsOnlyWithItsKek) {
  // RFC 3394 4.6: 256 bits of key data with a 256-bit KEK.
  const Bytes kek = Counting(32, 0x00);
  const Bytes key = FromHex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
  const Bytes expected =
      FromHex("28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21");
  // Key wrap adds an 8-byte integrity block, so 32 key bytes become 40.
  uint8_t wrapped[40];
  ASSERT_EQ(AesKeyWrap(kek.data(), key.data(), wrapped), 1);
  EXPECT_EQ(Bytes(wrapped, wrapped + 40), expected);

  uint8_t out[32];
  ASSERT_EQ(AesKeyUnwrap(kek.data(), wrapped, 40, out), 1);
  EXPECT_EQ(Bytes(out, out + 32), key);

  Bytes wrongKek = kek;
  wrongKek[0] ^= 1;
  EXPECT_EQ(AesKeyUnwrap(wrongKek.data(), wrapped, 40, out), 0);
  // The buffer still held the good key from the unwrap above, so zeros here prove that the failed
  // call cleared it and did not merely leave it alone.
  EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0)) << "a failed unwrap leaves no key behind";

  Bytes tampered = expected;
  // With the right KEK again, a single changed bit in the wrapped data must also be refused.
  tampered[20] ^= 0x80;
  EXPECT_EQ(AesKeyUnwrap(kek.data(), tampered.data(), tampered.size(), out), 0);
}

TEST_F(V2KeyScheduleTest, UnwrapRefusesKeysOfOtherLengths) {
  const Bytes kek = Counting(32, 0x10);
  // 24 and 40 bytes of key data wrapped with the same KEK: valid wraps,
  // but not of a 32-byte key.
  for (size_t n : {24u, 40u}) {
    Bytes in = Counting(n, 0x55);
    Bytes wrapped(n + 8);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL refuses to set up a wrap cipher through EVP unless this flag is set first.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    int len = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_wrap(), nullptr, kek.data(), nullptr), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, wrapped.data(), &len, in.data(), static_cast<int>(n)), 1);
    EVP_CIPHER_CTX_free(ctx);
    // Confirms that the wraps are complete, 32 and 48 bytes, so that the refusal below comes from
    // the length and not from a broken input.
    ASSERT_EQ(static_cast<size_t>(len), n + 8);
    uint8_t out[32];
    EXPECT_EQ(AesKeyUnwrap(kek.data(), wrapped.data(), wrapped.size(), out), 0) << n << " key bytes";
  }
}

TEST_F(V2KeyScheduleTest, PasswordKeyIsPbkdf2Sha256) {
  const std::string secret = "password";
  const Bytes salt = Counting(32, 0x80);
  // Two neighbouring counts show that the count given is really used; a fixed or rounded one would
  // fail for one of them.
  for (uint32_t iterations : {1000u, 1001u}) {
    uint8_t kek[32];
    ASSERT_EQ(DerivePasswordKey(reinterpret_cast<const uint8_t*>(secret.data()), secret.size(), salt.data(),
                                iterations, kek),
              1);
    Bytes expected(32);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt.data(), 32,
                                static_cast<int>(iterations), EVP_sha256(), 32, expected.data()),
              1);
    EXPECT_EQ(Bytes(kek, kek + 32), expected) << iterations;
  }
}

TEST_F(V2KeyScheduleTest, HeaderMacCoversHeaderThenArea) {
  const Bytes key = Counting(32, 0x07);
  const Bytes header = PatternBytes(128, 3);
  const Bytes area = PatternBytes(2048, 4);
  uint8_t mac[32];
  ASSERT_EQ(ComputeHeaderMac(key.data(), header.data(), area.data(), 2048, mac), 1);
  Bytes both = header;
  both.insert(both.end(), area.begin(), area.end());
  // The MAC must equal one HMAC over the 128 header bytes followed directly by the 2048 area
  // bytes, 2176 in all, with no separator or length between them.
  EXPECT_EQ(Bytes(mac, mac + 32), HmacSha256(key, both));
}

TEST_F(V2KeyScheduleTest, RandomBytesComeFromBothGenerators) {
  // Both buffers start as zeros, so a call that reports success without filling the first one is
  // caught below.
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_EQ(RandomBytes(a, sizeof a, true), 1);
  ASSERT_EQ(RandomBytes(b, sizeof b, false), 1);
  EXPECT_NE(Bytes(a, a + 32), Bytes(32, 0));
  EXPECT_NE(Bytes(a, a + 32), Bytes(b, b + 32));
}

}  // namespace
