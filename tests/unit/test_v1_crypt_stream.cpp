// The crypt stream that seals and opens the chunks of one v1 file with one
// secret: many chunks in turn, and what Reset and SetSecret leave.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TestBytes.h"
#include "TestCommon.h"
#include "V1TestWriter.h"
#include "v1/KalmorV1CryptStream.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1Errors.h"

using namespace kalshift::v1;

namespace {

class V1CryptStream : public CryptoTest {};

TEST_F(V1CryptStream, CryptStreamOpensManyChunksAndResetWipesIt) {
  const std::string secret = "stream secret";
  KalmorV1CryptStream stream;
  EXPECT_EQ(stream.Mode(), -1);
  EXPECT_EQ(stream.Iterations(), 1000u);
  ASSERT_EQ(stream.SetSecret(U8(secret), U32(secret.size())), 1);
  stream.SetMode(3);
  stream.SetIterations(20);
  for (int i = 0; i < 4; ++i) {
    const std::string plain = Pattern(i == 3 ? 5 : 768, i);
    std::string buffer = plain + std::string(kV1SealRoom, '\0');
    uint32_t length = U32(plain.size());
    ASSERT_EQ(stream.Encrypt(U8(buffer), U32(buffer.size()), length), AES_NO_ERROR);
    buffer.resize(length);
    ASSERT_EQ(OpenV1Buffer(buffer, secret, 20), plain) << "chunk " << i;
    const std::string salt = buffer.substr(4, 8);
    ASSERT_EQ(stream.Decrypt(U8(buffer), length), AES_NO_ERROR);
    EXPECT_EQ(buffer.substr(0, length), plain);
    EXPECT_EQ(StdString(stream.Salt(), 8), salt);
  }
  stream.Reset();
  EXPECT_EQ(stream.SecretLength(), 0u);
  EXPECT_EQ(StdString(stream.Salt(), 8), std::string(8, '\0'));
  std::string buffer = SealV1Buffer("x", secret);
  uint32_t length = U32(buffer.size());
  EXPECT_EQ(stream.Decrypt(U8(buffer), length), AES_ERROR_SECRET_MIN_LENGTH);

  EXPECT_EQ(stream.SetSecret(U8(Pattern(65537)), 65537), 0);
  EXPECT_EQ(stream.SecretLength(), 0u);
  EXPECT_EQ(stream.SetSecret(U8(Pattern(65536)), 65536), 1);
}

}  // namespace
