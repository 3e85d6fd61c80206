// AES-256-CBC of the v1 format, V1AesCbcEncrypt and V1AesCbcDecrypt, against
// plain OpenSSL, and their length rules.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ReferenceCrypto.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "v1/V1AesCbc.h"
#include "v1/V1Errors.h"

using namespace kalshift::v1;

namespace {

class V1AesCbc : public CryptoTest {};

TEST_F(V1AesCbc, AesCbcRoundTripsAndMatchesPlainOpenSsl) {
  const KeyIv k{Pattern(32, 3), Pattern(16, 4)};
  // 16 is already a whole block, so padding adds a full one and gives 32 bytes, the most that can
  // be added. 31 gains a single byte.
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
    ASSERT_EQ(V1AesCbcDecrypt(U8(k.key), U8(k.iv), U8(out), U32(out.size()), U8(back), U32(back.size()), &length),
              AES_NO_ERROR);
    // The output area is as large as the ciphertext, so only the first length bytes are plain
    // text.
    EXPECT_EQ(back.substr(0, length), plain);
  }
}

TEST_F(V1AesCbc, AesCbcLengthRules) {
  const std::string key(32, 'k'), iv(16, 'i'), data(64, 'd');
  std::string out(128, '\0');
  uint32_t length = 5;
  // An empty input succeeds without any output room and sets the length to 0, replacing the 5.
  EXPECT_EQ(V1AesCbcEncrypt(U8(key), U8(iv), U8(data), 0, U8(out), 0, &length), AES_NO_ERROR);
  EXPECT_EQ(length, 0u);
  // Encryption wants room for the input plus one block, 32 + 16 = 48, so 47 is one too few.
  EXPECT_EQ(V1AesCbcEncrypt(U8(key), U8(iv), U8(data), 32, U8(out), 47, &length), AES_ERROR_BAD_BUFFER_LEN);
  EXPECT_EQ(V1AesCbcEncrypt(U8(key), U8(iv), U8(data), 32, U8(out), 48, &length), AES_NO_ERROR);
  EXPECT_EQ(V1AesCbcDecrypt(U8(key), U8(iv), U8(data), 0, U8(out), 0, &length), AES_NO_ERROR);
  // 33 is no multiple of the 16-byte block. The next call has whole blocks but room for 31 of 32
  // bytes, which is a different error.
  EXPECT_EQ(V1AesCbcDecrypt(U8(key), U8(iv), U8(data), 33, U8(out), 128, &length), AES_ERROR_BAD_BUFFER_LEN);
  EXPECT_EQ(V1AesCbcDecrypt(U8(key), U8(iv), U8(data), 32, U8(out), 31, &length), AES_ERROR_BUFFER_OVERFLOW);
  // A block whose plain form ends in 0x07 without six more 0x07 bytes before it.
  std::string garbage = AesByHand({key, iv}, std::string(15, 'x') + '\x07', true, false);
  EXPECT_EQ(V1AesCbcDecrypt(U8(key), U8(iv), U8(garbage), 16, U8(out), 128, &length),
            AES_ERROR_EVP_DECRYPT_CIPHER_FINAL);
  // A failed decryption reports no bytes, so a caller that ignores the code gets no partial text.
  EXPECT_EQ(length, 0u);
}

}  // namespace
