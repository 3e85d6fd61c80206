// The crypt stream that seals and opens the chunks of one v1 file with one
// secret: many chunks in turn, keys derived ahead for the next chunks, and
// what Reset and SetSecret leave.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// Keys prepared for several chunks serve each chunk, found by its salt in
// whatever order the chunks are opened, once each; only keys of the
// stream's secret and iteration count are used.
TEST_F(V1CryptStream, PreparedKeysServeTheirOwnChunksOnly) {
  const std::string secret = "stream secret";
  std::vector<std::string> plain, sealed;
  for (int i = 0; i < 5; ++i) {
    plain.push_back(Pattern(i == 4 ? 33 : 768, 40 + i));
    sealed.push_back(SealV1Buffer(plain.back(), secret, 20));
    ASSERT_FALSE(sealed.back().empty());
  }
  sealed[2].replace(0, 4, std::string(4, '\0'));  // never gets as far as its key
  auto prepare = [&](KalmorV1CryptStream& stream) {
    std::vector<const uint8_t*> buffers;
    std::vector<uint32_t> lengths;
    for (const std::string& b : sealed) {
      buffers.push_back(U8(b));
      lengths.push_back(U32(b.size()));
    }
    stream.PrepareKeys(buffers.data(), lengths.data(), U32(buffers.size()));
  };
  auto open = [&](KalmorV1CryptStream& stream, int i, std::string* out = nullptr) {
    std::string buffer = sealed[i];
    uint32_t length = U32(buffer.size());
    const int code = stream.Decrypt(U8(buffer), length);
    if (out != nullptr) *out = buffer.substr(0, length);
    return code;
  };
  KalmorV1CryptStream stream;
  ASSERT_EQ(stream.SetSecret(U8(secret), U32(secret.size())), 1);
  stream.SetMode(3);
  stream.SetIterations(20);
  EXPECT_TRUE(stream.NeedsKey(U8(sealed[0]), U32(sealed[0].size())));
  prepare(stream);
  for (int i : {4, 3, 1, 0}) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    EXPECT_FALSE(stream.NeedsKey(U8(sealed[i]), U32(sealed[i].size())));
    std::string out;
    EXPECT_EQ(open(stream, i, &out), AES_NO_ERROR);
    EXPECT_EQ(out, plain[i]);
    EXPECT_TRUE(stream.NeedsKey(U8(sealed[i]), U32(sealed[i].size()))) << "a key serves one opening";
  }
  EXPECT_FALSE(stream.NeedsKey(U8(sealed[2]), U32(sealed[2].size())));
  EXPECT_EQ(open(stream, 2), AES_ERROR_BAD_MODE);

  // Another iteration count derives again, and so does another secret.
  prepare(stream);
  stream.SetIterations(21);
  EXPECT_TRUE(stream.NeedsKey(U8(sealed[0]), U32(sealed[0].size())));
  EXPECT_EQ(open(stream, 0), AES_ERROR_AUTH_FAILED);
  stream.SetIterations(20);
  EXPECT_EQ(open(stream, 1), AES_NO_ERROR);
  const std::string other = "other secret";
  ASSERT_EQ(stream.SetSecret(U8(other), U32(other.size())), 1);
  EXPECT_TRUE(stream.NeedsKey(U8(sealed[3]), U32(sealed[3].size())));
  EXPECT_EQ(open(stream, 3), AES_ERROR_AUTH_FAILED);
  ASSERT_EQ(stream.SetSecret(U8(secret), U32(secret.size())), 1);
  prepare(stream);
  stream.Reset();
  ASSERT_EQ(stream.SetSecret(U8(other), U32(other.size())), 1);
  stream.SetMode(3);
  stream.SetIterations(20);
  EXPECT_EQ(open(stream, 4), AES_ERROR_AUTH_FAILED);
}

}  // namespace
