// HashSink against the real OpenSSL: SHA-256 and byte count of the blocks it
// receives, and the failed state when the digest cannot run.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestBytes.h"
#include "TestCommon.h"
#include "crypto/CryptoStartup.h"
#include "crypto/HashSink.h"
#include "foundation/UString.h"

using namespace kalshift::crypto;

namespace {

using Digest = Bytes;

// SHA-256 test vectors of FIPS 180-2.
const Digest kEmptySha256 = FromHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
const std::string kTwoBlockMessage = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const Digest kTwoBlockSha256 = FromHex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

class HashSinkTest : public CryptoTest {};

int WriteText(HashSink& sink, const std::string& text) {
  return sink.Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

Digest Finish(HashSink& sink) {
  Digest out(HashSink::kDigestLength, 0xAA);
  EXPECT_EQ(sink.Final(out.data()), 1);
  return out;
}

TEST_F(HashSinkTest, NothingReceivedGivesTheDigestOfEmptyInput) {
  HashSink sink;
  ASSERT_EQ(sink.Ok(), 1);
  EXPECT_EQ(Finish(sink), kEmptySha256);
  EXPECT_EQ(sink.byteCount, 0u);
}

// The same bytes in blocks of any sizes, empty blocks included, give the
// digest and count of the whole message in one block.
TEST_F(HashSinkTest, BlockBoundariesDoNotChangeDigestOrCount) {
  const std::vector<std::vector<size_t>> splits = {
      {56},                  // one block
      {1, 55},               // a single byte first
      {0, 28, 0, 28, 0},     // empty blocks between
      {55, 1},               // across the 55/56-byte padding boundary of SHA-256
      {3, 5, 7, 11, 13, 17}, // uneven sizes
  };
  ASSERT_EQ(kTwoBlockMessage.size(), 56u);
  for (const std::vector<size_t>& sizes : splits) {
    HashSink sink;
    size_t at = 0;
    for (size_t size : sizes) {
      ASSERT_EQ(WriteText(sink, kTwoBlockMessage.substr(at, size)), 1);
      at += size;
    }
    ASSERT_EQ(at, kTwoBlockMessage.size());
    EXPECT_EQ(Finish(sink), kTwoBlockSha256) << "split of " << sizes.size() << " blocks";
    EXPECT_EQ(sink.byteCount, 56u);
  }
}

// A large stream in 844-byte blocks against the same stream in one block.
TEST_F(HashSinkTest, ManyBlocksMatchOneBlock) {
  std::string data(844 * 300 + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 844) & 0xFF);

  HashSink whole;
  ASSERT_EQ(WriteText(whole, data), 1);
  HashSink pieces;
  for (size_t at = 0; at < data.size(); at += 844) ASSERT_EQ(WriteText(pieces, data.substr(at, 844)), 1);

  EXPECT_EQ(Finish(pieces), Finish(whole));
  EXPECT_EQ(pieces.byteCount, data.size());
  EXPECT_EQ(whole.byteCount, data.size());
}

// A block the digest cannot take fails the sink for good.  Its length is
// still counted; later blocks are not.
TEST_F(HashSinkTest, FailedBlockLeavesTheSinkFailed) {
  HashSink sink;
  ASSERT_EQ(WriteText(sink, "abc"), 1);
  EXPECT_EQ(sink.Write(nullptr, 10), 0);
  EXPECT_EQ(sink.Ok(), 0);
  EXPECT_EQ(sink.byteCount, 13u);
  EXPECT_EQ(WriteText(sink, "def"), 0);
  EXPECT_EQ(sink.byteCount, 13u);
  Digest out(HashSink::kDigestLength, 0xAA);
  EXPECT_EQ(sink.Final(out.data()), 0);
  EXPECT_EQ(out, Digest(HashSink::kDigestLength, 0xAA));
}

TEST_F(HashSinkTest, SecondFinalFails) {
  HashSink sink;
  ASSERT_EQ(WriteText(sink, "abc"), 1);
  Finish(sink);
  Digest out(HashSink::kDigestLength, 0xAA);
  EXPECT_EQ(sink.Final(out.data()), 0);
  EXPECT_EQ(WriteText(sink, "abc"), 0);
}

// Without the program's library context the sink does not fall back to
// OpenSSL's built-in one: it is failed from the start.
TEST(HashSink, CryptoNotStartedLeavesTheSinkFailed) {
  StopCrypto();
  ASSERT_EQ(CryptoLibraryContext(), nullptr);
  HashSink sink;
  EXPECT_EQ(sink.Ok(), 0);
  EXPECT_EQ(WriteText(sink, "abc"), 0);
  EXPECT_EQ(sink.byteCount, 0u);
  Digest out(HashSink::kDigestLength, 0xAA);
  EXPECT_EQ(sink.Final(out.data()), 0);
  EXPECT_EQ(out, Digest(HashSink::kDigestLength, 0xAA));
}

}  // namespace
