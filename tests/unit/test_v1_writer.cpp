// The test writer of v1 files: what it writes is read back here with the
// v1 records and crypt routines alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ReferenceCrypto.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "crypto/RsaErrors.h"
#include "crypto/RsaKeyOperation.h"
#include "foundation/UString.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1CryptBuffer.h"
#include "v1/V1DeriveKey.h"
#include "v1/V1Errors.h"
#include "v1/V1FormatNumber.h"
#include "v1/V1Hmac.h"

using namespace kalshift::crypto;
using namespace kalshift::v1;

namespace {

// Builds v1 files with the test writer, in memory or on disk, and compares what can be read from
// them with the options that went in. ReadV1 starts at the static header, uses its area offset and
// length to find the sealed header, then walks the data stream behind it, collecting the pieces in
// a ReadBack. At copies the fixed-layout records out of the byte strings on the way. IntegrityTag
// works out the expected tag from the bytes read, and the user block tests unwrap the RSA keys
// directly instead of going through ReadV1.
template <typename Record>
Record At(const std::string& bytes, size_t offset) {
  Record record;
  // Copying avoids reading a record through a misaligned pointer. Nothing checks the bounds, so
  // the string must hold at least offset plus the record size.
  std::memcpy(&record, bytes.data() + offset, sizeof record);
  return record;
}

class V1Writer : public CryptoTest {};

// What a reader finds in a written file, taken apart with the records.
struct ReadBack {
  KalmorV1StaticHeader staticHeader;
  KalmorV1FileHeader fileHeader;
  KalmorV1IntegrityRecord integrity;
  std::string plainHeader;
  // The bytes behind the sealed header as they lie in the file, still sealed unless the mode is 0;
  // the integrity tag is computed over these.
  std::string storedStream;
  std::string plain;
  int code = -100;  // AES code of the first buffer that failed to open
};

// Returns early with the AES code in r.code when a buffer does not open. The file header and
// integrity record are filled only once the sealed header has opened, so check the code before
// relying on them.
ReadBack ReadV1(const V1WrittenFile& file, const std::string& secret, uint32_t iterations) {
  ReadBack r;
  r.staticHeader = At<KalmorV1StaticHeader>(file.bytes, 0);
  // The position comes from the file's own fields, not from file.headerOffset, so a wrong offset
  // written by the writer shows up here. With an area of 1000 bytes at 276 the header starts at
  // 1276.
  const uint64_t headerOffset = r.staticHeader.areaOffset + r.staticHeader.areaLength;
  std::optional<std::string> header =
      OpenV1Buffer(file.bytes.substr(headerOffset, kV1SealedHeaderSize), secret, iterations, &r.code);
  if (!header) return r;
  r.plainHeader = *header;
  r.fileHeader = At<KalmorV1FileHeader>(r.plainHeader, 0);
  r.integrity = At<KalmorV1IntegrityRecord>(r.plainHeader, kV1IntegrityOffset);
  // The stream runs to the end of the file whatever length the integrity record states. For empty
  // data this is an empty string and the loop below never runs.
  r.storedStream = file.bytes.substr(headerOffset + kV1SealedHeaderSize);
  // substr cuts the last piece to what is left, so a short final chunk needs no case of its own.
  for (size_t at = 0; at < r.storedStream.size(); at += kV1SealedChunkSize) {
    const std::string stored = r.storedStream.substr(at, kV1SealedChunkSize);
    // Mode 0 data is stored as it is; for any other mode each piece is a sealed buffer of its own,
    // opened with the same secret and count as the header.
    if (r.fileHeader.mode == 0) {
      r.plain += stored;
      continue;
    }
    std::optional<std::string> chunk = OpenV1Buffer(stored, secret, iterations, &r.code);
    if (!chunk) return r;
    r.plain += *chunk;
  }
  // Reached only when the header and every sealed chunk opened, so this code vouches for the whole
  // file.
  r.code = AES_NO_ERROR;
  return r;
}

std::string IntegrityTag(const std::string& key, const std::string& stored, uint64_t plainLength) {
  std::string message = stored;
  for (uint64_t v : {static_cast<uint64_t>(stored.size()), plainLength}) {
    // Each length is appended as eight bytes, lowest first: 1600 is 0x0640 and becomes 40 06
    // followed by six zero bytes. The stored length goes before the plain length.
    for (int i = 0; i < 8; ++i) message += static_cast<char>(v >> (8 * i));
  }
  return HmacSha256(key, message);
}

TEST_F(V1Writer, FilesReadBackWithTheRecordsForEveryVariant) {
  struct Case {
    uint32_t format;
    uint32_t mode;
    bool integrity;
    size_t plainSize;
    std::optional<std::string> name;
    uint32_t iterations;
  };
  // The sizes sit around the 768-byte chunk: 0 gives no chunk, 768 exactly one, 769 a second chunk
  // of a single byte, and 2000 three. Names range from none to 288 characters, and the iteration
  // counts differ so that a fixed count in the writer would not pass.
  const std::vector<Case> cases = {
      {2023103, 3, true, 2000, std::string("report.txt"), 1000},
      {2023102, 3, true, 768, std::nullopt, 1000},
      {2023103, 3, false, 769, std::string(288, 'n'), 10},
      {2023103, 0, true, 1600, std::string("plain.bin"), 1000},
      {2023102, 0, false, 1, std::nullopt, 5},
      {2023103, 7, true, 0, std::string("empty"), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + " mode " + std::to_string(c.mode) + " integrity " +
                 std::to_string(c.integrity) + " size " + std::to_string(c.plainSize));
    V1WriteOptions o;
    o.secret = "the secret";
    o.fileFormat = c.format;
    o.mode = c.mode;
    o.integrity = c.integrity;
    o.storedName = c.name;
    o.iterations = c.iterations;
    o.areaLength = 1000;
    const std::string plain = Pattern(c.plainSize);
    const V1WrittenFile file = BuildV1File(plain, o);
    ASSERT_TRUE(file.ok()) << file.error;

    const ReadBack r = ReadV1(file, o.secret, c.iterations);
    // Has to stop the case here, because the checks below read records that are filled only after
    // the header opened.
    ASSERT_EQ(r.code, AES_NO_ERROR);
    EXPECT_EQ(r.staticHeader.version, kV1StaticVersion);
    EXPECT_EQ(r.staticHeader.startCheckword, kV1StartCheckword);
    EXPECT_EQ(r.staticHeader.endCheckword, kV1EndCheckword);
    EXPECT_EQ(r.staticHeader.areaOffset, 276u);
    EXPECT_EQ(r.staticHeader.areaLength, 1000u);
    EXPECT_EQ(file.headerOffset, 1276u);
    EXPECT_EQ(file.dataOffset, 1276u + 844u);
    ASSERT_EQ(r.plainHeader.size(), 768u);
    EXPECT_EQ(r.plainHeader, file.plainHeader);

    EXPECT_EQ(r.fileHeader.fileFormat, c.format);
    EXPECT_EQ(r.fileHeader.checkword, kV1FileCheckword);
    EXPECT_EQ(r.fileHeader.mode, c.mode);
    // A file written without a name must read back with name length 0, the same as an empty name.
    const std::string name = c.name.value_or("");
    ASSERT_EQ(r.fileHeader.nameLength, name.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.fileHeader.storedName), name.size()), name);
    EXPECT_EQ(r.plain, plain);

    // Every stored chunk but the last is a full one.
    const size_t chunks = (c.plainSize + kV1ChunkSize - 1) / kV1ChunkSize;
    ASSERT_EQ(file.chunkOffsets.size(), chunks);
    // Written as i + 1 < chunks because chunks is unsigned and 0 for the empty case, where chunks
    // - 1 would wrap around to a huge number.
    for (size_t i = 0; i + 1 < chunks; ++i) {
      EXPECT_EQ(file.chunkOffsets[i + 1] - file.chunkOffsets[i], c.mode == 0 ? kV1ChunkSize : kV1SealedChunkSize);
    }
    if (c.mode == 0) {
      EXPECT_EQ(r.storedStream, plain);
    }

    // Without integrity the magic must be absent; the other fields of the record are then not
    // looked at.
    EXPECT_EQ(HasV1IntegrityMagic(r.integrity), c.integrity);
    if (c.integrity) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.integrity.integrityKey), 32), file.integrityKey);
      EXPECT_EQ(r.integrity.storedDataLength, r.storedStream.size());
      EXPECT_EQ(r.integrity.plainDataLength, plain.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.integrity.tag), 32),
                IntegrityTag(file.integrityKey, r.storedStream, plain.size()));
    }
  }
}

// The 12 data bytes stand readable in the file, yet the header opens only with both the right
// secret and the exact count.
TEST_F(V1Writer, HeaderIsSealedEvenInModeZeroAndOnlyWithTheWritersCount) {
  V1WriteOptions o;
  o.mode = 0;
  o.iterations = 50;
  o.areaLength = 60;
  const V1WrittenFile file = BuildV1File("visible data", o);
  ASSERT_TRUE(file.ok()) << file.error;
  EXPECT_EQ(file.bytes.substr(file.dataOffset), "visible data");
  const std::string sealed = file.bytes.substr(file.headerOffset, kV1SealedHeaderSize);
  int code = 0;
  // One iteration less derives different keys, so authentication fails. A wrong secret below gives
  // the same code, which means the code alone cannot tell the two mistakes apart.
  EXPECT_FALSE(OpenV1Buffer(sealed, o.secret, 49, &code));
  EXPECT_EQ(code, AES_ERROR_AUTH_FAILED);
  EXPECT_FALSE(OpenV1Buffer(sealed, "other secret", 50, &code));
  EXPECT_EQ(code, AES_ERROR_AUTH_FAILED);
  EXPECT_TRUE(OpenV1Buffer(sealed, o.secret, 50, &code)) << code;
}

TEST_F(V1Writer, WrittenFileOnDiskIsRecognisedAsOldFormat) {
  TempDir dir;
  V1WriteOptions o;
  // The explicit length of 10 keeps the NUL and what follows it; built from the literal alone, the
  // string would end after "key".
  o.secret = std::string("key\0file\r\n", 10) + Pattern(200);  // key-file bytes
  o.storedName.emplace("name");
  const std::string path = dir / "old.kal";
  std::string error;
  ASSERT_TRUE(WriteV1File(path, Pattern(3000), o, &error)) << error;
  const std::string bytes = ReadWholeFile(path);
  // Static header, default area, sealed header, three full sealed chunks of 844 bytes for 768
  // plain ones, and the sealed remainder of 3000 - 2304 = 696 bytes.
  EXPECT_EQ(bytes.size(), 276u + 16384u + 844u + 3u * 844u + V1SealedLength(3000 - 3 * 768));
  EXPECT_EQ(OldFormatOf(path.c_str()), kKalmorV1Format2023103);
  // Setting the bytes alone is enough, since ReadV1 takes every position from them and uses no
  // other member.
  V1WrittenFile asRead;
  asRead.bytes = bytes;
  EXPECT_EQ(ReadV1(asRead, o.secret, 1000).plain, Pattern(3000));
}

TEST_F(V1Writer, UserBlocksWrapTheSecretForTheirKeys) {
  const TestRsaKeyPair& alice = SharedTestRsaKey(0);
  const TestRsaKeyPair& bob = SharedTestRsaKey(1);
  V1WriteOptions o;
  o.secret = "file secret";
  o.areaLength = 2000;
  o.users.push_back({.userName = "alice", .publicKeyPem = alice.publicPem});
  // The first block takes 60 + 256 + 32 + 8 = 356 bytes, so placing this one at 600 leaves a gap
  // and shows that the requested offset is used.
  o.users.push_back({.userName = "bob", .keyType = 2, .publicKeyPem = bob.publicPem, .areaOffset = 600});
  const V1WrittenFile file = BuildV1File("data", o);
  ASSERT_TRUE(file.ok()) << file.error;
  ASSERT_EQ(file.blockOffsets, (std::vector<uint32_t>{0, 600}));
  const std::string area = file.bytes.substr(file.areaOffset, file.areaLength);

  struct Want {
    std::string name;
    uint32_t type;
    const TestRsaKeyPair* key;
  };
  const std::vector<Want> wants = {{"alice", 1, &alice}, {"bob", 2, &bob}};
  for (size_t i = 0; i < wants.size(); ++i) {
    SCOPED_TRACE(wants[i].name);
    const uint32_t at = file.blockOffsets[i];
    const auto header = At<KalmorV1BlockHeader>(area, at);
    EXPECT_EQ(header.checkword, kV1BlockCheckword);
    EXPECT_EQ(header.marker, kV1BlockMarker);
    EXPECT_EQ(header.keyType, wants[i].type);
    EXPECT_EQ(header.constantWord, 1u);
    ASSERT_EQ(header.wrappedKeyLength, 256u);
    // The payload is the wrapped key and its MAC, 288 bytes; the base64 name behind them is
    // counted by nameLength alone.
    EXPECT_EQ(header.payloadLength, 256u + 32u);
    const std::string base64 = EncodeBase64ForTest(wants[i].name);
    ASSERT_EQ(header.nameLength, base64.size());
    // A block is laid out as a 60-byte header, the 256-byte wrapped key, the 32-byte MAC and then
    // the base64 name.
    const std::string wrapped = area.substr(at + 60, 256);
    const std::string mac = area.substr(at + 60 + 256, 32);
    EXPECT_EQ(area.substr(at + 60 + 256 + 32, base64.size()), base64);

    // Unwrap: salt followed by the secret; the MAC is keyed with the key of
    // secret and salt at 1000 iterations.
    std::vector<uint8_t> out(512);
    uint32_t length = 0;
    const std::string& pem = wants[i].key->privatePem;
    ASSERT_EQ(RsaPrivateDecrypt(U8(pem), U32(pem.size()), U8(wrapped), 256, out.data(), 512, &length,
                                kRsaPkcs1Padding, nullptr),
              RSA_NO_ERROR);
    const std::string unwrapped(reinterpret_cast<const char*>(out.data()), length);
    ASSERT_EQ(unwrapped.size(), 8 + o.secret.size());
    EXPECT_EQ(unwrapped.substr(8), o.secret);
    uint8_t key[64], iv[16], computed[32];
    // The salt is the first 8 unwrapped bytes. The IV is derived along with the key, but the MAC
    // uses only the 64 key bytes.
    ASSERT_EQ(V1DeriveKey(U8(o.secret), U32(o.secret.size()), out.data(), 8, key, 64, iv, 16, 1000), AES_NO_ERROR);
    ASSERT_EQ(V1Hmac(key, 64, U8(wrapped), 256, computed, 32), AES_NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(computed), 32), mac);
  }
  EXPECT_EQ(ReadV1(file, o.secret, 1000).plain, "data");
}

// Duplicates are refused unless asked for, and single parts of a block can be replaced by odd
// values that the writer stores unchanged.
TEST_F(V1Writer, BlockFaultsAndDuplicates) {
  const TestRsaKeyPair& key = SharedTestRsaKey(0);
  V1WriteOptions o;
  o.areaLength = 4000;
  o.users.push_back({.userName = "carol", .publicKeyPem = key.publicPem});
  o.users.push_back({.userName = "carol", .publicKeyPem = key.publicPem});
  EXPECT_FALSE(BuildV1File("x", o).ok()) << "a second block for the same name and key type";
  o.allowDuplicateUsers = true;
  EXPECT_TRUE(BuildV1File("x", o).ok());

  V1UserBlock odd{.userName = "dave", .publicKeyPem = key.publicPem};
  odd.wrapPlain.emplace(std::string(15, 'w'));
  odd.storedName.emplace("ZGF2\nZQ==");
  odd.corruptMac = true;
  // The header claims 2000 bytes while the stored name has only 9, line break included.
  odd.nameLengthField = 2000;
  const std::string block = BuildV1UserBlock(odd, "secret!!");
  ASSERT_FALSE(block.empty());
  const auto header = At<KalmorV1BlockHeader>(block, 0);
  EXPECT_EQ(header.nameLength, 2000u);
  EXPECT_EQ(block.substr(60 + 256 + 32), "ZGF2\nZQ==");
  std::vector<uint8_t> out(512);
  uint32_t length = 0;
  ASSERT_EQ(RsaPrivateDecrypt(U8(key.privatePem), U32(key.privatePem.size()), U8(block) + 60, 256, out.data(), 512,
                              &length, kRsaPkcs1Padding, nullptr),
            RSA_NO_ERROR);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), length), std::string(15, 'w'));

  // A ready-made wrapped key is stored as given and needs no public key; the block shrinks with it
  // to 60 + 40 + 32 + 8 = 140 bytes.
  V1UserBlock raw{.userName = "erin", .wrappedKey = std::string(40, 'r')};
  const std::string rawBlock = BuildV1UserBlock(raw, "secret!!");
  EXPECT_EQ(rawBlock.size(), 60u + 40u + 32u + EncodeBase64ForTest("erin").size());

  V1WriteOptions tooSmall;
  // A block for this key needs 356 bytes, so an area of 100 cannot hold it and the build must
  // fail.
  tooSmall.areaLength = 100;
  tooSmall.users.push_back({.userName = "frank", .publicKeyPem = key.publicPem});
  EXPECT_FALSE(BuildV1File("x", tooSmall).ok());
}

TEST_F(V1Writer, HeaderFaultsAreWrittenAsAsked) {
  V1WriteOptions o;
  o.staticVersion = 2023102;
  o.startCheckword = 1;
  o.endCheckword = 2;
  o.areaOffset = 300;
  o.areaLength = 64;
  // Only the field says 70000; the area really has 64 bytes, so the header lies at 300 + 64 = 364.
  // ReadV1 would trust the field and look far past the end, which is why this test opens the
  // header at file.headerOffset.
  o.areaLengthField = 70000;
  o.headerCheckword = 0xFEFF;
  o.nameLengthField = 289;
  o.integrityMagic.emplace("KMINT02");
  o.storedName.emplace("n");
  const V1WrittenFile file = BuildV1File(Pattern(10), o);
  ASSERT_TRUE(file.ok()) << file.error;
  const auto s = At<KalmorV1StaticHeader>(file.bytes, 0);
  EXPECT_EQ(s.version, 2023102u);
  EXPECT_EQ(s.startCheckword, 1u);
  EXPECT_EQ(s.endCheckword, 2u);
  EXPECT_EQ(s.areaOffset, 300u);
  EXPECT_EQ(s.areaLength, 70000u);
  EXPECT_EQ(file.areaOffset, 300u);
  EXPECT_EQ(file.headerOffset, 364u);
  const std::optional<std::string> plain =
      OpenV1Buffer(file.bytes.substr(file.headerOffset, kV1SealedHeaderSize), o.secret);
  ASSERT_TRUE(plain);
  const auto h = At<KalmorV1FileHeader>(*plain, 0);
  EXPECT_EQ(h.checkword, 0xFEFFu);
  EXPECT_EQ(h.nameLength, 289u);
  EXPECT_FALSE(HasV1IntegrityMagic(At<KalmorV1IntegrityRecord>(*plain, kV1IntegrityOffset)));

  V1WriteOptions tag;
  tag.corruptIntegrityTag = true;
  // The false length of 5 changes only the record; ReadV1 still takes the whole stream, and
  // IntegrityTag below uses its real size.
  tag.storedDataLengthField = 5;
  const V1WrittenFile tagged = BuildV1File(Pattern(10), tag);
  ASSERT_TRUE(tagged.ok());
  const ReadBack r = ReadV1(tagged, tag.secret, 1000);
  EXPECT_EQ(r.integrity.storedDataLength, 5u);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(r.integrity.tag), 32),
            IntegrityTag(tagged.integrityKey, r.storedStream, 10));
}

}  // namespace
