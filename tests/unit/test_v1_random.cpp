// Random bytes and salts of the v1 format come from the generator.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "TestCommon.h"
#include "v1/V1Errors.h"
#include "v1/V1RandomBytes.h"

using namespace kalshift::v1;

namespace {

class V1Random : public CryptoTest {};

TEST_F(V1Random, RandomBytesAreDrawn) {
  uint8_t a[32] = {}, b[32] = {};
  EXPECT_EQ(V1RandomBytes(a, 32), 32);
  EXPECT_EQ(V1RandomSalt(b, 32), AES_NO_ERROR);
  EXPECT_NE(std::memcmp(a, b, 32), 0);
}

}  // namespace
