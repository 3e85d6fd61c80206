// The crypt stream that seals and opens the chunks of one v1 file with one
// secret: many chunks in turn, keys derived ahead for the next chunks (found
// by the whole salt, wiped when handed over), and what Reset and SetSecret
// leave.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ReferenceCrypto.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "V1TestWriter.h"
#include "v1/KalmorV1CryptStream.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1Errors.h"
#include "v1/V1PreparedKeys.h"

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

// A prepared key is found only by the whole 8-byte salt it was derived for,
// whichever chunk asks first, and once handed over it is nowhere in the
// object any more.
TEST_F(V1CryptStream, PreparedKeysAreFoundByTheWholeSaltAndWipedWhenHandedOver) {
  const std::string secret = "stream secret";
  const uint32_t iterations = 20;
  const std::string salt = "\x11\x22\x33\x44\x55\x66\x77\x88";
  // The shortest crypt buffer with `s` as its salt: the preparation looks
  // at no more than its marker, salt and length.
  auto chunk = [](const std::string& s) {
    return std::string(1, '\x01') + std::string(kV1MarkerLength - 1, '\0') + s +
           std::string(kV1MinCryptBufferLength - kV1MarkerLength - kV1SaltLength, '\0');
  };
  V1CipherSuite suite;
  V1PreparedKeys keys;
  auto prepare = [&](const std::vector<std::string>& chunks) {
    std::vector<const uint8_t*> buffers;
    std::vector<uint32_t> lengths;
    for (const std::string& c : chunks) {
      buffers.push_back(U8(c));
      lengths.push_back(U32(c.size()));
    }
    keys.Prepare(suite, U8(secret), U32(secret.size()), buffers.data(), lengths.data(), U32(chunks.size()), iterations);
  };

  prepare({chunk(salt)});
  ASSERT_TRUE(keys.Holds(U8(salt), iterations));
  for (size_t i = 0; i < kV1SaltLength; ++i) {
    std::string other = salt;
    other[i] ^= 0x01;
    EXPECT_FALSE(keys.Holds(U8(other), iterations)) << "salt differing in byte " << i;
  }

  // Two chunks whose salts differ in the last byte only, the second asking
  // first.
  std::string near = salt;
  near[kV1SaltLength - 1] ^= 0x01;
  prepare({chunk(salt), chunk(near)});
  for (const std::string& s : {near, salt}) {
    SCOPED_TRACE(s == near ? "the second chunk" : "the first chunk");
    const KeyIv expected = DeriveByHand(secret, s, iterations);
    // Held in the object and its locked storage, where the absence after
    // the take is seen.
    auto storage = [&keys] {
      return std::string(reinterpret_cast<const char*>(&keys), sizeof keys) +
             StdString(keys.HeldKeys(), keys.HeldKeysSize()) + StdString(keys.HeldIvs(), keys.HeldIvsSize());
    };
    ASSERT_NE(storage().find(expected.key), std::string::npos);
    uint8_t key[kV1KeyBufferLength];
    uint8_t iv[kV1IvLength];
    std::memset(key, 0xee, sizeof key);
    ASSERT_TRUE(keys.Take(U8(s), iterations, key, sizeof key, iv, sizeof iv));
    EXPECT_EQ(StdString(key, kV1AesKeyLength), expected.key);
    EXPECT_EQ(StdString(key + kV1AesKeyLength, sizeof key - kV1AesKeyLength),
              std::string(sizeof key - kV1AesKeyLength, '\0'));
    EXPECT_EQ(StdString(iv, sizeof iv), expected.iv);
    // Handed over: a second take finds nothing, and neither the key nor the
    // IV is left anywhere in the object's bytes.
    EXPECT_FALSE(keys.Holds(U8(s), iterations));
    EXPECT_FALSE(keys.Take(U8(s), iterations, key, sizeof key, iv, sizeof iv));
    EXPECT_EQ(storage().find(expected.key), std::string::npos);
    EXPECT_EQ(storage().find(expected.iv), std::string::npos);
  }
}

}  // namespace
