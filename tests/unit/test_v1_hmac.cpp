// The v1 format's HMAC-SHA256, V1Hmac, against plain OpenSSL: the part of
// the key buffer it uses and the order of its length checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ReferenceCrypto.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "v1/V1Errors.h"
#include "v1/V1Hmac.h"

using namespace kalshift::v1;

namespace {

class V1HmacSha256 : public CryptoTest {};

TEST_F(V1HmacSha256, HmacUsesTheFirst32BytesOfTheKeyBuffer) {
  const std::string keyBuffer = Pattern(32, 5) + Pattern(32, 6);
  for (size_t n : {size_t{0}, size_t{1}, size_t{784}}) {
    const std::string message = Pattern(n, 7);
    uint8_t mac[32];
    ASSERT_EQ(V1Hmac(U8(keyBuffer), 64, U8(message), U32(n), mac, 32), AES_NO_ERROR);
    EXPECT_EQ(StdString(mac, 32), HmacSha256(keyBuffer.substr(0, 32), message)) << n;
  }
}

TEST_F(V1HmacSha256, HmacRefusesBadLengthsOutputFirst) {
  const std::string key(64, 'k');
  uint8_t mac[40];
  EXPECT_EQ(V1Hmac(U8(key), 31, U8(key), 4, mac, 31), AES_ERROR_HMAC_MAX_LENGTH);
  EXPECT_EQ(V1Hmac(U8(key), 31, U8(key), 4, mac, 33), AES_ERROR_HMAC_MAX_LENGTH);
  EXPECT_EQ(V1Hmac(U8(key), 31, U8(key), 4, mac, 32), AES_ERROR_KEY_LENGTH);
  EXPECT_EQ(V1Hmac(U8(key), 32, U8(key), 4, mac, 32), AES_NO_ERROR);
}

}  // namespace
