// The v1 records map byte for byte onto the file layout.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "v1/KalmorV1Records.h"

using namespace kalshift::v1;

namespace {

// Fills the v1 records field by field, copies them into plain bytes and checks values at fixed
// offsets, so a moved, resized or reordered field fails here before it can make files unreadable.
// BytesOf gives the raw image of a record, and U32At and U64At read it little-endian without
// relying on the host's byte order. The tests use no crypto, hence TEST without a fixture.
template <typename Record>
std::vector<uint8_t> BytesOf(const Record& record) {
  std::vector<uint8_t> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// Bytes 4, 3, 2, 1 give 0x01020304. The top byte is cast before its shift, because a value of 0x80
// or more shifted by 24 would not fit the int it is promoted to.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The low word comes first. The high word is widened before the shift, since shifting a 32-bit
// value by 32 is undefined.
uint64_t U64At(const std::vector<uint8_t>& b, size_t at) {
  return U32At(b, at) | static_cast<uint64_t>(U32At(b, at + 4)) << 32;
}

TEST(V1Records, StaticHeaderFieldsLandAtTheirOffsetsLittleEndian) {
  KalmorV1StaticHeader header{};
  header.version = kV1StaticVersion;
  header.startCheckword = kV1StartCheckword;
  // Four different bytes, so a swapped byte order cannot pass.
  header.areaLength = 0x01020304;
  header.areaOffset = 276;
  std::memset(header.filler, 0x5A, sizeof header.filler);
  header.endCheckword = kV1EndCheckword;
  const std::vector<uint8_t> b = BytesOf(header);
  ASSERT_EQ(b.size(), 276u);
  // Every v1 file starts with these eight bytes.
  const std::vector<uint8_t> lead = {0xBF, 0xDE, 0x1E, 0x00, 0xAB, 0xAB, 0x00, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8), lead);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 8, b.begin() + 12), (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(U32At(b, 12), 276u);
  EXPECT_EQ(b[16], 0x5A);
  EXPECT_EQ(b[271], 0x5A);
  EXPECT_EQ(U32At(b, 272), 0xFEFEu);
}

TEST(V1Records, BlockHeaderFieldsLandAtTheirOffsets) {
  KalmorV1BlockHeader header{};
  header.checkword = kV1BlockCheckword;
  header.marker = kV1BlockMarker;
  header.keyType = kV1KeyTypeSmartCard;
  header.constantWord = kV1BlockConstantWord;
  header.payloadLength = 288;
  header.wrappedKeyLength = 256;
  header.nameLength = 8;
  std::memset(header.filler, 0xC3, sizeof header.filler);
  const std::vector<uint8_t> b = BytesOf(header);
  ASSERT_EQ(b.size(), 60u);
  // The seven values all differ, so two swapped fields would be noticed; word i lies at offset 4 *
  // i, which puts the filler at 28 to 59.
  const std::vector<uint32_t> words = {2023103, 0xFEFE, 2, 1, 288, 256, 8};
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(U32At(b, 4 * i), words[i]) << "word " << i;
  EXPECT_EQ(b[28], 0xC3);
  EXPECT_EQ(b[59], 0xC3);
}

TEST(V1Records, FileHeaderAndIntegrityRecordFillThePlainHeaderPrefix) {
  uint8_t plain[kV1PlainHeaderSize];
  // 0xEE marks bytes that neither record covers; the zeros expected inside the file header
  // therefore prove that it was copied that far.
  std::memset(plain, 0xEE, sizeof plain);
  KalmorV1FileHeader record{};
  record.fileFormat = 2023102;
  record.checkword = kV1FileCheckword;
  record.mode = 0;
  record.nameLength = 3;
  std::memcpy(record.storedName, "a.b", 3);
  KalmorV1IntegrityRecord integrity{};
  std::memcpy(integrity.magic, kV1IntegrityMagic, sizeof integrity.magic);
  std::memset(integrity.integrityKey, 0x11, sizeof integrity.integrityKey);
  integrity.storedDataLength = 0x0102030405060708ull;
  integrity.plainDataLength = 844;
  std::memset(integrity.tag, 0x22, sizeof integrity.tag);
  std::memcpy(plain, &record, sizeof record);
  // The integrity record follows the file header directly: magic at 304, key at 312, the two
  // lengths at 344 and 352, tag from 360 to 391.
  std::memcpy(plain + kV1IntegrityOffset, &integrity, sizeof integrity);

  const std::vector<uint8_t> b(plain, plain + sizeof plain);
  EXPECT_EQ(U32At(b, 0), 2023102u);
  EXPECT_EQ(U32At(b, 4), 0xFEFEu);
  EXPECT_EQ(U32At(b, 8), 0u);
  EXPECT_EQ(U32At(b, 12), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain) + 16, 3), "a.b");
  EXPECT_EQ(b[16 + 288 - 1], 0);  // the record's own bytes end at 304
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain) + 304, 8), std::string("KMINT01\0", 8));
  EXPECT_EQ(b[312], 0x11);
  EXPECT_EQ(b[343], 0x11);
  EXPECT_EQ(U64At(b, 344), 0x0102030405060708ull);
  EXPECT_EQ(U64At(b, 352), 844u);
  EXPECT_EQ(b[360], 0x22);
  EXPECT_EQ(b[391], 0x22);
  EXPECT_EQ(b[392], 0xEE);  // filler from 392 on is untouched

  KalmorV1IntegrityRecord back;
  std::memcpy(&back, plain + kV1IntegrityOffset, sizeof back);
  EXPECT_TRUE(HasV1IntegrityMagic(back));
  back.magic[7] = '1';  // the zero byte belongs to the magic
  EXPECT_FALSE(HasV1IntegrityMagic(back));
}

TEST(V1Records, CryptBufferLeadingFieldsAndSealedLengths) {
  KalmorV1CryptBuffer head{};
  std::memset(head.marker, 1, sizeof head.marker);
  std::memset(head.salt, 2, sizeof head.salt);
  std::memset(head.reserved, 3, sizeof head.reserved);
  const std::vector<uint8_t> b = BytesOf(head);
  ASSERT_EQ(b.size(), 28u);
  EXPECT_EQ(b[3], 1);
  EXPECT_EQ(b[4], 2);
  EXPECT_EQ(b[11], 2);
  EXPECT_EQ(b[12], 3);
  EXPECT_EQ(b[27], 3);

  struct Case {
    uint32_t plain;
    uint32_t sealed;
  };
  // The plain text grows to the next multiple of 16, by a whole block if it already is one, and 60
  // bytes are added: 15 gives 16 + 60 = 76, 16 gives 32 + 60 = 92, and 768 gives 784 + 60 = 844.
  for (const Case& c : {Case{1, 76}, Case{15, 76}, Case{16, 92}, Case{17, 92}, Case{767, 828}, Case{768, 844}}) {
    EXPECT_EQ(V1SealedLength(c.plain), c.sealed) << "plain " << c.plain;
  }
}

}  // namespace
