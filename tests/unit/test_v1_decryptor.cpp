// The v1 reader, KalmorCache, on files made by the v1 test writer: round
// trips into real sinks, the checks of the static data header and area, the
// file header and the integrity record with their messages, damaged and
// rearranged files, mode 0, and what a caller sees of the bucket cache
// between the file and the sink.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CollectingSink.h"
#include "ReferenceCrypto.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "V1TestWriter.h"
#include "crypto/HashSink.h"
#include "foundation/BucketCache.h"
#include "foundation/UString.h"
#include "v1/KalmorCache.h"
#include "v1/KalmorV1Records.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;
using namespace kalshift::v1;

namespace {

constexpr uint32_t kChunk = kV1ChunkSize;         // 768 plain bytes
constexpr uint32_t kSealed = kV1SealedChunkSize;  // 844 stored bytes

struct Outcome {
  int result = -1;
  std::string error;
  int32_t code = 0;
  uint32_t format = 0xFFFFFFFF;
  std::string storedName;
  std::vector<std::string> blocks;
  std::string data;
  uint64_t delivered = 0;
};

using Configure = std::function<void(KalmorCache&)>;

Outcome Decrypt(const std::string& path, const std::string& secret, const Configure& configure = {}) {
  KalmorCache reader(1024, 16384);
  if (configure) configure(reader);
  CollectingSink sink;
  Outcome o;
  o.result = reader.DecryptToSink(path.c_str(), U8(secret), U32(secret.size()), o.format, &sink);
  o.error = reader.ErrorText().Text();
  o.code = reader.ErrorCode();
  o.storedName = reader.StoredName().Text();
  o.blocks = sink.blocks;
  o.data = sink.Joined();
  o.delivered = reader.BytesDelivered();
  return o;
}

class V1Decryptor : public CryptoTest {
 protected:
  // Builds a file with the test writer and writes it (after `edit`) into
  // the test's directory.
  std::string Make(const std::string& plain, const V1WriteOptions& options = {},
                   const std::function<void(std::string&, const V1WrittenFile&)>& edit = {},
                   const std::string& name = "old.kal") {
    file = BuildV1File(plain, options);
    EXPECT_TRUE(file.ok()) << file.error;
    std::string bytes = file.bytes;
    if (edit) edit(bytes, file);
    return dir.Write(name, bytes);
  }

  TempDir dir;
  V1WrittenFile file;
};

// --- Round trips -------------------------------------------------------------

TEST_F(V1Decryptor, RoundTripsIntoHashSinkAndCollectingSink) {
  // Also the sizes around the reader's blocks of 64 stored chunks: exactly
  // one block, one byte into the next, one byte short of two.
  const std::vector<size_t> sizes = {0,           1,      767, 768, 769, 64 * kChunk, 64 * kChunk + 1, 128 * kChunk - 1,
                                     2 * 1024 * 1024 + 77};
  for (size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string plain = Pattern(size, static_cast<unsigned>(size));
    V1WriteOptions options;
    options.storedName = "report.txt";
    const std::string path = Make(plain, options);

    KalmorCache reader(1024, 16384);
    HashSink hash;
    uint32_t format = 0;
    const std::string secret = options.secret;
    ASSERT_EQ(reader.DecryptToSink(path.c_str(), U8(secret), U32(secret.size()), format, &hash), 1)
        << reader.ErrorText().Text();
    std::string digest(32, '\0');
    ASSERT_EQ(hash.Final(reinterpret_cast<uint8_t*>(digest.data())), 1);
    EXPECT_EQ(digest, Sha256(plain));
    EXPECT_EQ(hash.byteCount, size);
    EXPECT_EQ(format, 2023103u);
    EXPECT_EQ(reader.IntegrityPresent(), 1u);
    EXPECT_EQ(reader.Mode, 3u);

    const Outcome o = Decrypt(path, secret);
    ASSERT_EQ(o.result, 1) << o.error;
    EXPECT_TRUE(o.data == plain);
    EXPECT_EQ(o.delivered, size);
    EXPECT_EQ(o.storedName, "report.txt");
    EXPECT_EQ(o.error, "");
    // Every block but the last is one whole chunk.
    ASSERT_EQ(o.blocks.size(), (size + kChunk - 1) / kChunk);
    for (size_t i = 0; i + 1 < o.blocks.size(); ++i) EXPECT_EQ(o.blocks[i].size(), kChunk);
  }
}

// Formats, modes, iteration counts, secrets and areas that must all read.
TEST_F(V1Decryptor, ReadsEveryAcceptedVariant) {
  struct Case {
    const char* what;
    V1WriteOptions options;
    uint32_t iterations;
    uint32_t format;
  };
  const std::vector<Case> cases = {
      {"format 2023102", {.fileFormat = 2023102}, 1000, 2023102},
      {"without integrity record", {.integrity = false}, 1000, 2023103},
      {"other mode value", {.mode = 7}, 1000, 2023103},
      {"5 iterations", {.iterations = 5}, 5, 2023103},
      {"8-byte secret", {.secret = "12345678"}, 1000, 2023103},
      {"65536-byte secret", {.secret = Pattern(65536, 9)}, 1000, 2023103},
      {"key file with line ends", {.secret = "key file line 1\r\nline 2\n"}, 1000, 2023103},
      {"area of 1 byte", {.areaLength = 1}, 1000, 2023103},
      {"area of 65535 bytes", {.areaLength = 65535}, 1000, 2023103},
      {"area offset 65535", {.areaLength = 65535, .areaOffset = 65535}, 1000, 2023103},
      {"longest stored name", {.storedName = std::string(288, 'n')}, 1000, 2023103},
      {"other bytes at the integrity magic", {.integrityMagic = std::string("KMINT01x", 8)}, 1000, 2023103},
  };
  const std::string plain = Pattern(2 * kChunk + 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Make(plain, c.options);
    const Outcome o = Decrypt(path, c.options.secret, [&](KalmorCache& r) { r.Iterations = c.iterations; });
    ASSERT_EQ(o.result, 1) << o.error;
    EXPECT_TRUE(o.data == plain);
    EXPECT_EQ(o.format, c.format);
    EXPECT_EQ(o.storedName, c.options.storedName.value_or(""));
  }
}

// --- Static data header and area ---------------------------------------------

TEST_F(V1Decryptor, RefusesBadStaticHeaderAndArea) {
  struct Case {
    const char* what;
    V1WriteOptions options;
    size_t cutTo;  // 0: keep the whole file
    const char* message;
  };
  const std::vector<Case> cases = {
      {"version 2023102", {.staticVersion = 2023102}, 0, "Bad static data header version"},
      {"start checkword", {.startCheckword = 0xABAC}, 0, "Bad static data header start checkword"},
      {"end checkword", {.endCheckword = 0xFEFF}, 0, "Bad static data header start checkword"},
      {"area length 0", {.areaLengthField = 0}, 0, "Invalid static data area header"},
      {"area length 65536", {.areaLengthField = 65536}, 0, "Invalid static data area header"},
      {"area offset 275", {.areaOffset = 275}, 0, "Invalid static data area header"},
      {"area offset 65536", {.areaOffset = 65536}, 0, "Invalid static data area header"},
      {"file cut inside the area", {}, 276 + 100, "Invalid static data area header"},
      {"file of 100 bytes", {}, 100, "Error reading static data area header"},
      {"file cut inside the file header", {}, 276 + 16384 + 400, "Error reading file header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Make(Pattern(100), c.options, [&](std::string& bytes, const V1WrittenFile&) {
      if (c.cutTo != 0) bytes.resize(c.cutTo);
    });
    const Outcome o = Decrypt(path, c.options.secret);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.error, c.message);
    EXPECT_EQ(o.code, -1);
    EXPECT_TRUE(o.blocks.empty());
  }
}

TEST_F(V1Decryptor, ReportsMissingInputs) {
  const std::string empty = dir.Write("empty.kal", "");
  EXPECT_EQ(Decrypt(empty, "password").error, "Zero file length " + empty);
  const std::string missing = dir / "missing.kal";
  EXPECT_EQ(Decrypt(missing, "password").error, "Error opening " + missing + ": No such file or directory");

  KalmorCache reader(1024, 16384);
  CollectingSink sink;
  uint32_t format = 0;
  EXPECT_EQ(reader.DecryptToSink(nullptr, U8(std::string("password")), 8, format, &sink), 0);
  EXPECT_STREQ(reader.ErrorText().Text(), "Null input file name");
  EXPECT_EQ(reader.DecryptToSink(Make("x").c_str(), U8(std::string("password")), 8, format, nullptr), 0);
  EXPECT_STREQ(reader.ErrorText().Text(), "No data sink");
}

// --- Secrets and iterations --------------------------------------------------

TEST_F(V1Decryptor, WrongSecretOrIterationsFailAtTheFileHeader) {
  const std::string path = Make(Pattern(3000));
  struct Case {
    const char* what;
    std::string secret;
    uint32_t iterations;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"wrong secret", "test passwore", 1000, "Decrypt file header error  AES_ERROR_AUTH_FAILED"},
      {"wrong iterations", "test password", 999, "Decrypt file header error  AES_ERROR_AUTH_FAILED"},
      {"7-byte secret", "test pa", 1000, "Decrypt file header error  AES_ERROR_SECRET_MIN_LENGTH"},
      {"empty secret", "", 1000, "Decrypt file header error  AES_ERROR_SECRET_MIN_LENGTH"},
      {"secret over 65536 bytes", std::string(65537, 's'), 1000, "Secret is longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Decrypt(path, c.secret, [&](KalmorCache& r) { r.Iterations = c.iterations; });
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.error, c.message);
    EXPECT_TRUE(o.blocks.empty());
  }
}

// The chunks are opened with the reader's count too: a header sealed with
// the reader's count over chunks sealed with another fails at the first
// chunk.
TEST_F(V1Decryptor, ChunksUseTheReadersIterations) {
  const std::string path = Make(Pattern(2000), {.iterations = 1001, .headerIterations = 1000});
  const Outcome o = Decrypt(path, "test password");
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.error, "File buf crypt error AES_ERROR_AUTH_FAILED");
  EXPECT_EQ(o.code, 5);
}

// --- File header record --------------------------------------------------------

TEST_F(V1Decryptor, RefusesBadFileHeaderRecords) {
  struct Case {
    const char* what;
    V1WriteOptions options;
    const char* message;
    uint32_t format;
  };
  const std::vector<Case> cases = {
      {"checkword", {.headerCheckword = 0xFEFD}, "Corrupt file bad checkword", 0xFFFFFFFF},
      {"file format 2023104", {.fileFormat = 2023104}, "Bad file version", 0},
      {"file format 0", {.fileFormat = 0}, "Bad file version", 0},
      {"name length 289", {.nameLengthField = 289}, "Invalid file header", 2023103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Decrypt(Make(Pattern(100), c.options), c.options.secret);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.error, c.message);
    EXPECT_EQ(o.format, c.format);
  }
}

// A sealed header of the right size whose plain text is not 768 bytes.
TEST_F(V1Decryptor, RefusesAHeaderOfOtherPlainLength) {
  const std::string path = Make(Pattern(100), {}, [](std::string& bytes, const V1WrittenFile& f) {
    const std::string sealed = SealV1Buffer(Pattern(770), "test password");
    ASSERT_EQ(sealed.size(), kV1SealedHeaderSize);
    bytes.replace(f.headerOffset, sealed.size(), sealed);
  });
  EXPECT_EQ(Decrypt(path, "test password").error, "Invalid file header");
}

// --- Damaged files -----------------------------------------------------------

// One byte changed at a place of the file, with and without the integrity
// record.  Five chunks: 4 whole ones and a short last one.
TEST_F(V1Decryptor, ReportsChangedBytes) {
  enum Where { kChunkCipher, kChunkMac, kChunkSalt, kChunkReserved, kChunkMarkerZero, kLastChunkMac,
               kHeaderCipher, kHeaderMac, kHeaderReserved, kAreaFiller, kStaticFiller };
  struct Case {
    const char* what;
    Where where;
    const char* withIntegrity;     // expected message, "" for success
    const char* withoutIntegrity;
  };
  const char* const kAuth = "File buf crypt error AES_ERROR_AUTH_FAILED";
  const char* const kModified =
      "File integrity check failed, the encrypted file was modified, truncated or is incomplete";
  const std::vector<Case> cases = {
      {"chunk ciphertext", kChunkCipher, kAuth, kAuth},
      {"chunk MAC", kChunkMac, kAuth, kAuth},
      {"chunk salt", kChunkSalt, kAuth, kAuth},
      {"chunk reserved field", kChunkReserved, kModified, ""},
      {"chunk marker of zero bytes", kChunkMarkerZero, "File buf crypt error AES_ERROR_BAD_MODE",
       "File buf crypt error AES_ERROR_BAD_MODE"},
      {"MAC of the last chunk", kLastChunkMac, kAuth, kAuth},
      {"header ciphertext", kHeaderCipher, "Decrypt file header error  AES_ERROR_AUTH_FAILED",
       "Decrypt file header error  AES_ERROR_AUTH_FAILED"},
      {"header MAC", kHeaderMac, "Decrypt file header error  AES_ERROR_AUTH_FAILED",
       "Decrypt file header error  AES_ERROR_AUTH_FAILED"},
      {"header reserved field", kHeaderReserved, "", ""},
      {"static area filler", kAreaFiller, "", ""},
      {"static header filler", kStaticFiller, "", ""},
  };
  const std::string plain = Pattern(4 * kChunk + 300);
  for (bool integrity : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (integrity ? " with" : " without") + " integrity record");
      const std::string path = Make(plain, {.integrity = integrity}, [&](std::string& b, const V1WrittenFile& f) {
        const uint64_t chunk = f.chunkOffsets[2];
        switch (c.where) {
          case kChunkCipher: b[chunk + 28 + 100] ^= 0x01; break;
          case kChunkMac: b[chunk + kSealed - 1] ^= 0x80; break;
          case kChunkSalt: b[chunk + 4] ^= 0x01; break;
          case kChunkReserved: b[chunk + 12] ^= 0x01; break;
          case kChunkMarkerZero: std::memset(&b[chunk], 0, 4); break;
          case kLastChunkMac: b[b.size() - 1] ^= 0x01; break;
          case kHeaderCipher: b[f.headerOffset + 28 + 500] ^= 0x01; break;
          case kHeaderMac: b[f.headerOffset + kV1SealedHeaderSize - 32] ^= 0x01; break;
          case kHeaderReserved: b[f.headerOffset + 20] ^= 0xFF; break;
          case kAreaFiller: b[f.areaOffset + 1000] ^= 0xFF; break;
          case kStaticFiller: b[16] ^= 0xFF; break;
        }
      });
      const std::string expected = integrity ? c.withIntegrity : c.withoutIntegrity;
      const Outcome o = Decrypt(path, "test password");
      EXPECT_EQ(o.error, expected);
      EXPECT_EQ(o.result, expected.empty() ? 1 : 0);
      if (expected.empty()) {
        EXPECT_TRUE(o.data == plain);
      }
      if (expected == kAuth) {
        EXPECT_EQ(o.code, 5);
      }
    }
  }
}

// Chunks cut off, added, removed or reordered.  Five chunks of distinct
// content, the last one short.
TEST_F(V1Decryptor, ReportsChangedLengthAndOrder) {
  enum Change { kCutOne, kAddOne, kDropLast, kDropMiddle, kSwap, kDuplicate };
  struct Case {
    const char* what;
    Change change;
    const char* withIntegrity;
    const char* withoutIntegrity;  // "" for success
  };
  const char* const kLength = "File integrity check failed, the encrypted file was truncated or extended";
  const char* const kModified =
      "File integrity check failed, the encrypted file was modified, truncated or is incomplete";
  const char* const kBadLength = "File buf crypt error AES_ERROR_BAD_BUFFER_LEN";
  const std::vector<Case> cases = {
      {"one byte cut off", kCutOne, kLength, kBadLength},
      {"one byte added", kAddOne, kLength, kBadLength},
      {"last chunk removed", kDropLast, kLength, ""},
      {"middle chunk removed", kDropMiddle, kLength, ""},
      {"two chunks swapped", kSwap, kModified, ""},
      {"a chunk stored twice", kDuplicate, kLength, ""},
  };
  const std::string plain = Pattern(4 * kChunk + 300, 3);
  auto chunk = [&](size_t k) { return plain.substr(k * kChunk, kChunk); };
  for (bool integrity : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (integrity ? " with" : " without") + " integrity record");
      std::string expectedData;
      const std::string path = Make(plain, {.integrity = integrity}, [&](std::string& b, const V1WrittenFile& f) {
        const uint64_t c1 = f.chunkOffsets[1], c2 = f.chunkOffsets[2], last = f.chunkOffsets.back();
        switch (c.change) {
          case kCutOne: b.pop_back(); break;
          case kAddOne: b.push_back('\x01'); break;
          case kDropLast:
            b.resize(last);
            expectedData = plain.substr(0, 4 * kChunk);
            break;
          case kDropMiddle:
            b.erase(c2, kSealed);
            expectedData = chunk(0) + chunk(1) + chunk(3) + plain.substr(4 * kChunk);
            break;
          case kSwap: {
            const std::string second = b.substr(c1, kSealed);
            b.replace(c1, kSealed, b.substr(c2, kSealed));
            b.replace(c2, kSealed, second);
            expectedData = chunk(0) + chunk(2) + chunk(1) + plain.substr(3 * kChunk);
            break;
          }
          case kDuplicate:
            b.insert(c2, b.substr(c1, kSealed));
            expectedData = chunk(0) + chunk(1) + chunk(1) + plain.substr(2 * kChunk);
            break;
        }
      });
      const std::string expected = integrity ? c.withIntegrity : c.withoutIntegrity;
      const Outcome o = Decrypt(path, "test password");
      EXPECT_EQ(o.error, expected);
      EXPECT_EQ(o.result, expected.empty() ? 1 : 0);
      if (expected.empty()) {
        EXPECT_TRUE(o.data == expectedData);
      }
      // A length that does not match the record is found before any chunk
      // is read.
      if (expected == std::string(kLength)) {
        EXPECT_TRUE(o.blocks.empty());
      }
    }
  }
}

// The integrity record's own fields.
TEST_F(V1Decryptor, ChecksTheIntegrityRecordFields) {
  const char* const kModified =
      "File integrity check failed, the encrypted file was modified, truncated or is incomplete";
  struct Case {
    const char* what;
    V1WriteOptions options;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"first byte of the tag", {.corruptIntegrityTag = true}, kModified},
      // The tag is compared over all of its bytes.
      {"last byte of the tag", {.corruptIntegrityTag = true, .corruptIntegrityTagByte = 31}, kModified},
      {"plain data length", {.plainDataLengthField = 2 * kChunk + 4}, kModified},
      {"stored data length", {.storedDataLengthField = 3 * kSealed},
       "File integrity check failed, the encrypted file was truncated or extended"},
  };
  const std::string plain = Pattern(2 * kChunk + 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Decrypt(Make(plain, c.options), "test password");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.error, c.message);
    EXPECT_EQ(o.code, -1);
  }
}

// --- Mode 0 ------------------------------------------------------------------

TEST_F(V1Decryptor, ModeZeroNeedsTheAllowFlagAndDeliversStoredPieces) {
  const std::string plain = Pattern(2 * kSealed + 300, 5);
  for (bool integrity : {true, false}) {
    SCOPED_TRACE(integrity ? "with integrity record" : "without integrity record");
    const std::string path = Make(plain, {.mode = 0, .integrity = integrity});

    const Outcome refused = Decrypt(path, "test password");
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(refused.error, "File data is not encrypted (mode 0), use --allow-unencrypted to decrypt it");
    EXPECT_TRUE(refused.blocks.empty());

    const Outcome allowed = Decrypt(path, "test password", [](KalmorCache& r) { r.SetAllowUnencrypted(1); });
    ASSERT_EQ(allowed.result, 1) << allowed.error;
    EXPECT_TRUE(allowed.data == plain);
    ASSERT_EQ(allowed.blocks.size(), 3u);
    EXPECT_EQ(allowed.blocks[0].size(), kSealed);
    EXPECT_EQ(allowed.blocks[1].size(), kSealed);
    EXPECT_EQ(allowed.blocks[2].size(), 300u);
  }
  // The integrity record covers the plain bytes as stored.
  const std::string path = Make(plain, {.mode = 0}, [](std::string& b, const V1WrittenFile& f) {
    b[f.dataOffset + 1000] ^= 0x01;
  });
  const Outcome o = Decrypt(path, "test password", [](KalmorCache& r) { r.SetAllowUnencrypted(1); });
  EXPECT_EQ(o.error, "File integrity check failed, the encrypted file was modified, truncated or is incomplete");
}

// --- The cache between the file and the sink ---------------------------------

// What a caller sees of the reader's bucket cache, from `readAt` (how far
// the reader had read the data stream when each block was offered): block
// k (from 0) is offered once its chunk has been read, and before the
// reader is more than `buckets` chunks beyond it, so that no more than the
// cache's buckets wait in memory.
void ExpectOfferedWithinTheCache(const std::vector<uint64_t>& readAt, uint64_t buckets, uint64_t stored) {
  for (size_t k = 0; k < readAt.size(); ++k) {
    SCOPED_TRACE("block " + std::to_string(k));
    EXPECT_GE(readAt[k], std::min<uint64_t>((k + 1) * kSealed, stored));
    EXPECT_LE(readAt[k], std::min<uint64_t>((k + buckets) * kSealed, stored));
  }
}

// A decryption of `path` by a reader with `buckets` buckets into a sink
// that refuses block `refuseAt` (from 1; 0 takes every block), watched
// from the sink: how far the reader had read the data stream each time a
// block was offered.
struct Watched {
  int result = -1;
  std::string error;
  int32_t code = 0;
  std::string data;
  std::vector<uint32_t> lengths;  // of the blocks taken
  int offered = 0;
  std::vector<uint64_t> readAt;
  uint64_t read = 0;
  uint64_t delivered = 0;
};

Watched DecryptWatched(const std::string& path, int buckets, int refuseAt = 0) {
  KalmorCache reader(buckets, 16384);
  CollectingSink sink;
  sink.refuseAt = refuseAt;
  Watched w;
  sink.onOffer = [&] { w.readAt.push_back(reader.BytesRead()); };
  const std::string secret = "test password";
  uint32_t format = 0;
  w.result = reader.DecryptToSink(path.c_str(), U8(secret), U32(secret.size()), format, &sink);
  w.error = reader.ErrorText().Text();
  w.code = reader.ErrorCode();
  w.data = sink.Joined();
  w.lengths = sink.Lengths();
  w.offered = sink.offered;
  w.read = reader.BytesRead();
  w.delivered = reader.BytesDelivered();
  return w;
}

// The sink gets the plain data in file order, whole chunks but the last,
// each while the stream is still being read when the file is longer than
// the cache holds.
TEST_F(V1Decryptor, DeliversThroughTheCacheInFileOrder) {
  const std::string plain = Pattern(6 * kChunk + 100, 7);
  const std::string path = Make(plain);
  const uint64_t stored = 6 * kSealed + V1SealedLength(100);
  for (int buckets : {3, 8}) {
    SCOPED_TRACE(std::to_string(buckets) + " buckets");
    const Watched w = DecryptWatched(path, buckets);
    ASSERT_EQ(w.result, 1) << w.error;
    EXPECT_TRUE(w.data == plain);
    EXPECT_EQ(w.lengths, (std::vector<uint32_t>{kChunk, kChunk, kChunk, kChunk, kChunk, kChunk, 100}));
    ExpectOfferedWithinTheCache(w.readAt, static_cast<uint64_t>(buckets), stored);
    EXPECT_EQ(w.read, stored);
    EXPECT_EQ(w.delivered, plain.size());
  }
}

// A sink that refuses the second block stops the reader: the failure is
// reported, nothing more is offered to the sink, and reading stops within
// one round of the cache.
TEST_F(V1Decryptor, StopsWhenTheSinkRefusesABlock) {
  const std::string path = Make(Pattern(6 * kChunk + 100, 8));
  const uint64_t stored = 6 * kSealed + V1SealedLength(100);
  const Watched w = DecryptWatched(path, 3, 2);
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.error, "Error writing decrypted data");
  EXPECT_EQ(w.code, -1);
  EXPECT_EQ(w.offered, 2);
  EXPECT_EQ(w.lengths.size(), 1u);
  EXPECT_EQ(w.delivered, kChunk);
  EXPECT_LE(w.read, (2 + 3) * uint64_t{kSealed});
  EXPECT_LT(w.read, stored);
}

// With one bucket (a count of 0 is taken as 1) every chunk is delivered as
// soon as the next one is read.
TEST_F(V1Decryptor, WorksWithASingleBucket) {
  const std::string plain = Pattern(3 * kChunk + 1, 9);
  const Watched w = DecryptWatched(Make(plain), 0);
  ASSERT_EQ(w.result, 1) << w.error;
  EXPECT_TRUE(w.data == plain);
  ASSERT_EQ(w.readAt.size(), 4u);
  ExpectOfferedWithinTheCache(w.readAt, 1, 3 * kSealed + V1SealedLength(1));
}

// The reader takes chunks from a cache up to its work buffer less the room
// of a seal (2048 - 76 bytes); a larger chunk is refused before it is
// copied.  A file never holds one, so the chunks come from a cache of the
// test's own, the way the reader's cache hands them over.
TEST_F(V1Decryptor, WriteRefusesChunksAboveItsWorkBuffer) {
  auto deliver = [](KalmorCache& reader, uint32_t length) {
    BucketCache cache(1);
    cache.Connect(&reader);
    CacheHandle handle(cache, KalmorCache::kOutputSink, KalmorCache::kInputStream);
    CacheBucket* bucket = handle.Bucket();
    ASSERT_NE(bucket, nullptr);
    const std::string chunk(length, 'b');
    ASSERT_EQ(bucket->data.Assign(chunk.data(), length), 1);
    cache.Disconnect();  // flushes the chunk to the reader
  };
  KalmorCache tooLarge(4, 16);
  deliver(tooLarge, KalmorCache::kMaxChunkLength + 1);
  EXPECT_STREQ(tooLarge.ErrorText().Text(), "File buf crypt error block too large");
  EXPECT_EQ(tooLarge.ErrorCode(), -1);

  // The largest chunk gets as far as opening (which finds no secret).
  KalmorCache largest(4, 16);
  deliver(largest, KalmorCache::kMaxChunkLength);
  EXPECT_STREQ(largest.ErrorText().Text(), "File buf crypt error AES_ERROR_SECRET_MIN_LENGTH");
  EXPECT_EQ(largest.ErrorCode(), 2);
}

// The keys of a few chunks are derived together before the first of them
// is opened.  Files of one chunk (whole or short), chunk counts on both
// sides of a multiple of the look-ahead, and caches smaller and larger
// than it all deliver every chunk once, in file order.
TEST_F(V1Decryptor, DeliversEveryChunkCountThroughEveryCacheSize) {
  for (size_t size : {size_t{100}, size_t{kChunk}, 7 * size_t{kChunk}, 8 * size_t{kChunk} + 5,
                      9 * size_t{kChunk} + 767, 17 * size_t{kChunk} + 1}) {
    const std::string plain = Pattern(size, static_cast<uint32_t>(size));
    const std::string path = Make(plain);
    const size_t chunks = (size + kChunk - 1) / kChunk;
    const uint64_t stored = (size / kChunk) * kSealed + (size % kChunk != 0 ? V1SealedLength(size % kChunk) : 0);
    for (int buckets : {1, 3, 8, 9, 1024}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(buckets) + " buckets");
      const Watched w = DecryptWatched(path, buckets);
      ASSERT_EQ(w.result, 1) << w.error;
      EXPECT_TRUE(w.data == plain);
      ASSERT_EQ(w.lengths.size(), chunks);
      EXPECT_EQ(w.lengths.back(), size % kChunk != 0 ? size % kChunk : kChunk);
      ExpectOfferedWithinTheCache(w.readAt, static_cast<uint64_t>(buckets), stored);
    }
  }
}

// Damage in several chunks that are derived together: the first damaged
// chunk is the one reported, every chunk before it has reached the sink
// and nothing after it has.
TEST_F(V1Decryptor, ReportsTheFirstDamagedChunkOfTheLookAhead) {
  enum Damage { kMac, kMarkerZero, kSalt };
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, Damage>> damaged;
    size_t firstBad;  // chunks delivered before the failure
    const char* error;
  };
  const char* const kAuth = "File buf crypt error AES_ERROR_AUTH_FAILED";
  const char* const kBadMode = "File buf crypt error AES_ERROR_BAD_MODE";
  const std::vector<Case> cases = {
      {"first chunk", {{0, kMac}}, 0, kAuth},
      {"MAC, then a zero marker", {{5, kMac}, {6, kMarkerZero}}, 5, kAuth},
      {"zero marker, then a MAC", {{2, kMarkerZero}, {3, kMac}}, 2, kBadMode},
      {"salt, then a zero marker in the next group", {{7, kSalt}, {9, kMarkerZero}}, 7, kAuth},
      {"short last chunk", {{12, kMac}}, 12, kAuth},
  };
  const std::string plain = Pattern(12 * kChunk + 40, 21);
  for (int buckets : {3, 8, 1024}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(buckets) + " buckets");
      const std::string path = Make(plain, {.integrity = false}, [&](std::string& b, const V1WrittenFile& f) {
        for (const auto& [chunk, damage] : c.damaged) {
          const uint64_t at = f.chunkOffsets[chunk];
          const uint64_t end = chunk + 1 < f.chunkOffsets.size() ? f.chunkOffsets[chunk + 1] : b.size();
          switch (damage) {
            case kMac: b[end - 1] ^= 0x01; break;
            case kMarkerZero: std::memset(&b[at], 0, 4); break;
            case kSalt: b[at + 4] ^= 0x01; break;
          }
        }
      });
      const Watched w = DecryptWatched(path, buckets);
      EXPECT_EQ(w.result, 0);
      EXPECT_EQ(w.error, c.error);
      EXPECT_EQ(w.offered, static_cast<int>(c.firstBad));
      EXPECT_TRUE(w.data == plain.substr(0, c.firstBad * kChunk));
      EXPECT_EQ(w.delivered, c.firstBad * kChunk);
    }
  }
}

// One reader used for several files in turn: a failure does not stick to
// the next file, and a file with another area size reads as well.
TEST_F(V1Decryptor, OneReaderReadsSeveralFiles) {
  const std::string plainA = Pattern(1000, 1), plainB = Pattern(5000, 2);
  const std::string a = Make(plainA, {.mode = 0, .storedName = "a.txt", .areaLength = 500}, {}, "a.kal");
  const std::string b = Make(plainB, {.storedName = "b.txt", .areaLength = 20000}, {}, "b.kal");
  KalmorCache reader(8, 16384);
  reader.SetAllowUnencrypted(1);
  uint32_t format = 0;
  const std::string secret = "test password";

  CollectingSink first;
  EXPECT_EQ(reader.DecryptToSink(b.c_str(), U8(std::string("wrong secret")), 12, format, &first), 0);
  CollectingSink second;
  ASSERT_EQ(reader.DecryptToSink(a.c_str(), U8(secret), U32(secret.size()), format, &second), 1)
      << reader.ErrorText().Text();
  EXPECT_TRUE(second.Joined() == plainA);
  EXPECT_STREQ(reader.StoredName().Text(), "a.txt");
  EXPECT_EQ(reader.Mode, 0u);
  CollectingSink third;
  ASSERT_EQ(reader.DecryptToSink(b.c_str(), U8(secret), U32(secret.size()), format, &third), 1)
      << reader.ErrorText().Text();
  EXPECT_TRUE(third.Joined() == plainB);
  EXPECT_STREQ(reader.StoredName().Text(), "b.txt");
  EXPECT_STREQ(reader.ErrorText().Text(), "");
}

}  // namespace
