// The little-endian integer fields of file records: byte order, records
// copied from raw bytes, comparisons and arithmetic.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "foundation/LittleEndian.h"

using namespace kalshift::foundation;

namespace {

TEST(LittleEndian, StoresLeastSignificantByteFirst) {
  LittleEndian32 v = 16909060u;  // 0x01020304
  const uint8_t expected32[4] = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(&v, expected32, 4), 0);

  LittleEndian64 w = 0x0102030405060708ull;
  const uint8_t expected64[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(&w, expected64, 8), 0);
}

TEST(LittleEndian, ReadsRecordsCopiedFromBytes) {
  struct Header {
    LittleEndian32 format;
    LittleEndian64 size;
  } header;
  // The field types have no padding or alignment of their own, so a record
  // maps byte for byte onto the file.
  static_assert(sizeof(Header) == 12);
  const uint8_t raw[12] = {0x3E, 0xE3, 0x1E, 0x00, 0xFF, 0, 0, 0, 0, 0, 0, 0x80};
  std::memcpy(&header, raw, sizeof raw);
  EXPECT_EQ(header.format, 2024254u);
  EXPECT_EQ(header.size, 0x80000000000000FFull);
  const uint32_t asInt = header.format;
  EXPECT_EQ(asInt, 2024254u);
}

TEST(LittleEndian, ComparesAsUnsigned) {
  LittleEndian32 five = 5u;
  EXPECT_TRUE(five < -1);
  EXPECT_FALSE(five > -1);
  EXPECT_TRUE(-1 > five);
  EXPECT_TRUE(five <= int64_t{-1});
  EXPECT_TRUE(five < uint64_t{0x100000005ull});  // no truncation of wider values
  EXPECT_TRUE(five != uint64_t{0x100000005ull});
  EXPECT_TRUE(five == 5);
  EXPECT_TRUE(5 == five);
  EXPECT_TRUE(five >= uint8_t{5});
  EXPECT_TRUE(five != int16_t{4});

  LittleEndian32 all = 0xFFFFFFFFu;
  EXPECT_TRUE(all == -1);
  EXPECT_TRUE(all > five);
  EXPECT_TRUE(five < all);
  EXPECT_TRUE(five <= five);

  LittleEndian64 big = 0x8000000000000000ull;
  EXPECT_TRUE(big > int64_t{1});
  EXPECT_TRUE(big > 0);
}

TEST(LittleEndian, EqualityComparesAsUnsigned) {
  LittleEndian32 five = 5u;
  EXPECT_TRUE(five != uint64_t{0x100000005ull});  // no truncation of wider values
  EXPECT_FALSE(five == uint64_t{0x100000005ull});
  EXPECT_TRUE(five == 5);
  EXPECT_TRUE(5 == five);
  EXPECT_TRUE(five == uint8_t{5});
  EXPECT_TRUE(five != int16_t{4});
  EXPECT_TRUE(five != -1);

  LittleEndian32 all = 0xFFFFFFFFu;
  EXPECT_TRUE(all == -1);
  EXPECT_TRUE(-1 == all);
  EXPECT_FALSE(all == int64_t{-1});  // widened to 64 bits first

  LittleEndian64 big = 0x8000000000000000ull;
  EXPECT_TRUE(big == INT64_MIN);
  EXPECT_TRUE(big != 0);
}

}  // namespace
