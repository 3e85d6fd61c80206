// Chunk keys derived ahead on helper threads (V1KeyWindow) and the reader
// that takes them (KalmorCache with more than one derive thread): the keys
// are those derived by hand, the window refuses what does not fit and
// hands a key only for the salt of its oldest chunk, and a file reads the
// same with 1, 2 and 8 threads at every chunk count around the window and
// the helpers' start, damaged chunks included, with nothing of a chunk
// after a damaged one delivered.  Small windows and iteration counts keep
// it quick enough for the ThreadSanitizer build (thread_tests).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CollectingSink.h"
#include "ReferenceCrypto.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "V1TestWriter.h"
#include "v1/KalmorCache.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1KeyWindow.h"
#include "v1/V1PreparedKeys.h"

using namespace kalshift::v1;

namespace {

constexpr uint32_t kChunk = kV1ChunkSize;
constexpr uint32_t kIterations = 20;

class V1KeyWindowTest : public CryptoTest {};

std::string Salt(uint32_t i) { return Pattern(kV1SaltLength, 1000 + i); }

// Takes the key of `salt` from `window` and checks it against one derived
// by hand.
void ExpectTakes(V1KeyWindow& window, V1CipherSuite& suite, const std::string& secret, const std::string& salt) {
  V1PreparedKeys held;
  ASSERT_TRUE(window.Take(suite, U8(salt), held));
  uint8_t key[kV1AesKeyLength] = {}, iv[kV1IvLength] = {};
  ASSERT_TRUE(held.Take(U8(salt), kIterations, key, sizeof key, iv, sizeof iv));
  const KeyIv expected = DeriveByHand(secret, salt, kIterations);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), sizeof key), expected.key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(iv), sizeof iv), expected.iv);
}

TEST_F(V1KeyWindowTest, KeysComeInPostingOrderAcrossTheRingWithAnyNumberOfHelpers) {
  const std::string secret = "a password of the old file";
  for (uint32_t helpers : {1u, 2u, 7u}) {
    SCOPED_TRACE(helpers);
    V1KeyWindow window;
    V1CipherSuite suite;
    constexpr uint32_t kCapacity = 40;
    ASSERT_TRUE(window.Start(U8(secret), U32(secret.size()), kIterations, helpers, kCapacity, V1DefaultDeriveEngine()));
    uint32_t posted = 0, taken = 0;
    // Fill the window, refuse one more, then keep it half full while the
    // ring turns over several times.
    while (posted < kCapacity) ASSERT_TRUE(window.Post(U8(Salt(posted++))));
    EXPECT_FALSE(window.Post(U8(Salt(posted))));
    EXPECT_EQ(window.Helpers(), helpers);
    while (taken < 5 * kCapacity) {
      ExpectTakes(window, suite, secret, Salt(taken++));
      if (posted < 5 * kCapacity && taken % 2 == 0) {
        ASSERT_TRUE(window.Post(U8(Salt(posted++))));
        ASSERT_TRUE(window.Post(U8(Salt(posted++))));
      }
    }
    V1PreparedKeys held;
    EXPECT_FALSE(window.Take(suite, U8(Salt(taken)), held)) << "nothing is posted";
  }
}

TEST_F(V1KeyWindowTest, OnlyTheOldestChunksSaltGetsAKey) {
  const std::string secret = "another password";
  V1KeyWindow window;
  V1CipherSuite suite;
  V1PreparedKeys held;
  EXPECT_FALSE(window.Post(U8(Salt(0)))) << "not started";
  EXPECT_FALSE(window.Start(U8(secret), U32(secret.size()), kIterations, 0, 16, V1DefaultDeriveEngine()));
  ASSERT_TRUE(window.Start(U8(secret), U32(secret.size()), kIterations, 1, 16, V1DefaultDeriveEngine()));
  ASSERT_TRUE(window.Post(U8(Salt(0))));
  ASSERT_TRUE(window.Post(U8(Salt(1))));
  EXPECT_FALSE(window.Take(suite, U8(Salt(1)), held));
  EXPECT_EQ(window.Helpers(), 0u) << "two chunks are no backlog";
  ExpectTakes(window, suite, secret, Salt(0));
  ExpectTakes(window, suite, secret, Salt(1));
}

TEST_F(V1KeyWindowTest, StopEndsTheHelpersWithWorkLeftAndWipes) {
  const std::string secret = "a third password";
  V1KeyWindow window;
  ASSERT_TRUE(window.Start(U8(secret), U32(secret.size()), 100000, 3, 64, V1DefaultDeriveEngine()));
  for (uint32_t i = 0; i < 64; ++i) ASSERT_TRUE(window.Post(U8(Salt(i))));
  EXPECT_EQ(window.Helpers(), 3u);
  window.Stop();
  EXPECT_FALSE(window.Active());
  EXPECT_EQ(window.Helpers(), 0u);
  // Started again, it works as new; the destructor stops it the same way.
  ASSERT_TRUE(window.Start(U8(secret), U32(secret.size()), kIterations, 2, 64, V1DefaultDeriveEngine()));
  for (uint32_t i = 0; i < 64; ++i) ASSERT_TRUE(window.Post(U8(Salt(i))));
}

// --- The reader with helper threads -------------------------------------

struct Read {
  int result = -1;
  std::string error;
  int32_t code = 0;
  std::string data;
};

Read ReadWith(const std::string& path, const std::string& secret, uint32_t threads, int buckets) {
  KalmorCache reader(buckets, 16384);
  reader.Iterations = kIterations;
  reader.SetDeriveThreads(threads);
  CollectingSink sink;
  uint32_t format = 0;
  Read r;
  r.result = reader.DecryptToSink(path.c_str(), U8(secret), U32(secret.size()), format, &sink);
  r.error = reader.ErrorText().Text();
  r.code = reader.ErrorCode();
  r.data = sink.Joined();
  return r;
}

TEST_F(V1KeyWindowTest, ReaderGivesTheSameBytesAndFailuresWithAnyThreadCount) {
  // A window of 32 chunks (the reader's buckets) and helpers that start at
  // a backlog of 16: counts on both sides of each, and several windows.
  constexpr int kBuckets = 32;
  TempDir dir;
  V1WriteOptions options;
  options.iterations = kIterations;
  for (uint32_t chunks : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 65u, 100u}) {
    const std::string plain = Pattern(size_t{chunks} * kChunk - (chunks % 3 == 0 ? 100 : 0), chunks);
    const V1WrittenFile file = BuildV1File(plain, options);
    ASSERT_TRUE(file.ok()) << file.error;
    const std::string good = dir.Write("good.kal", file.bytes);
    // A chunk that does not open: the first, one in the middle of a
    // window, the last.
    for (int64_t damaged : {int64_t{-1}, int64_t{0}, int64_t{chunks / 2 + 3}, int64_t{chunks} - 1}) {
      if (damaged >= int64_t{chunks}) continue;
      SCOPED_TRACE("chunks " + std::to_string(chunks) + ", damaged " + std::to_string(damaged));
      std::string bytes = file.bytes;
      if (damaged >= 0) bytes[file.chunkOffsets[static_cast<size_t>(damaged)] + kV1CiphertextOffset + 1] ^= 0x10;
      const std::string path = damaged < 0 ? good : dir.Write("bad.kal", bytes);
      const Read one = ReadWith(path, options.secret, 1, kBuckets);
      if (damaged < 0) {
        ASSERT_EQ(one.result, 1) << one.error;
        EXPECT_TRUE(one.data == plain);
      } else {
        EXPECT_EQ(one.result, 0);
        EXPECT_EQ(one.error, "File buf crypt error AES_ERROR_AUTH_FAILED");
        EXPECT_TRUE(one.data == plain.substr(0, static_cast<size_t>(damaged) * kChunk));
      }
      for (uint32_t threads : {2u, 8u}) {
        SCOPED_TRACE(threads);
        const Read many = ReadWith(path, options.secret, threads, kBuckets);
        EXPECT_EQ(many.result, one.result);
        EXPECT_EQ(many.error, one.error);
        EXPECT_EQ(many.code, one.code);
        EXPECT_TRUE(many.data == one.data) << "delivered " << many.data.size() << " against " << one.data.size();
      }
    }
  }
}

}  // namespace
