// The HMAC-SHA256 context both formats use, against plain OpenSSL: key and
// output lengths it refuses, restarting with the same key, a new key on the
// same object, and the object after Free.

#include <gtest/gtest.h>

#include <string>

#include "ReferenceCrypto.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "crypto/HmacSha256Context.h"

using namespace kalshift::crypto;

namespace {

class HmacContext : public CryptoTest {};

TEST_F(HmacContext, HmacContextRefusesShortKeysAndOtherOutputLengths) {
  const std::string key = Pattern(64, 8);
  HmacSha256Context mac;
  EXPECT_EQ(mac.Init(nullptr, 32), 0);
  EXPECT_EQ(mac.Init(U8(key), 31), 0);
  EXPECT_EQ(mac.Update(nullptr, 0), 1) << "count 0 succeeds at once";

  ASSERT_EQ(mac.Init(U8(key), 64), 1);  // the whole key is used
  const std::string message = Pattern(1000, 9);
  ASSERT_EQ(mac.Update(U8(message), 10), 1);
  ASSERT_EQ(mac.Update(U8(message) + 10, 990), 1);
  std::string out(33, '\x5A');
  EXPECT_EQ(mac.Final(U8(out), 31), 0);
  EXPECT_EQ(mac.Final(U8(out), 33), 0);
  EXPECT_EQ(out, std::string(33, '\x5A')) << "refused lengths leave the output untouched";
  ASSERT_EQ(mac.Final(U8(out), 32), 1);
  EXPECT_EQ(out.substr(0, 32), HmacSha256(key, message));

  ASSERT_EQ(mac.Restart(), 1);  // same key again
  ASSERT_EQ(mac.Update(U8(message), 1000), 1);
  ASSERT_EQ(mac.Final(U8(out), 32), 1);
  EXPECT_EQ(out.substr(0, 32), HmacSha256(key, message));

  ASSERT_EQ(mac.Init(U8(key), 32), 1);  // a new key on the same object
  ASSERT_EQ(mac.Final(U8(out), 32), 1);
  EXPECT_EQ(out.substr(0, 32), HmacSha256(key.substr(0, 32), ""));

  mac.Free();
  EXPECT_EQ(mac.Update(U8(message), 1), 0);
  EXPECT_EQ(mac.Final(U8(out), 32), 0);
  EXPECT_EQ(mac.Restart(), 0);
}

}  // namespace
