// The bucket cache and its device: the order in which filled buckets reach
// the device, the device's readiness flags, connecting and disconnecting,
// and a device that records the refusal of its data sink.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "CollectingSink.h"
#include "foundation/BucketCache.h"
#include "foundation/zqDeviceCache.h"

namespace {

// A device that records every call the cache makes.  Read fills the buffer
// with 'r' followed by letters counting up from 'a'.
class RecordingDevice : public zqDeviceCache {
 public:
  struct Call {
    std::string bytes;
    int device;
  };

  RecordingDevice() {
    writeReady = 1;
    readReady = 1;
  }

  void Read(uint8_t* buffer, uint32_t count, int inputDevice) override {
    reads.push_back({std::string(), inputDevice});
    for (uint32_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(i == 0 ? 'r' : 'a' + (i - 1) % 26);
    reads.back().bytes.assign(reinterpret_cast<const char*>(buffer), count);
  }

  void Write(const uint8_t* buffer, uint32_t count, int outputDevice) override {
    writes.push_back({std::string(reinterpret_cast<const char*>(buffer), count), outputDevice});
  }

  std::vector<std::string> Written() const {
    std::vector<std::string> out;
    for (const Call& c : writes) out.push_back(c.bytes);
    return out;
  }

  std::vector<Call> reads;
  std::vector<Call> writes;
};

// Chunk k (from 1) of a stream: its number padded to a length that varies
// from chunk to chunk, so that a bucket delivered with a stale length or a
// neighbour's bytes shows.
std::string Chunk(int k) { return "chunk-" + std::to_string(k) + std::string(static_cast<size_t>(k % 5), '.'); }

std::vector<std::string> Chunks(int from, int to) {
  std::vector<std::string> out;
  for (int k = from; k <= to; ++k) out.push_back(Chunk(k));
  return out;
}

// Puts `chunk` into the handle's next bucket, as a reader does.
bool Fill(CacheHandle& handle, const std::string& chunk) {
  CacheBucket* bucket = handle.Bucket();
  if (bucket == nullptr) return false;
  return bucket->data.Assign(chunk.data(), static_cast<uint32_t>(chunk.size())) == 1;
}

// ------------------------------------------------------------ delivery order

struct OrderCase {
  int requestedBuckets;
  int effectiveBuckets;
  int chunks;
};

class DeliveryOrder : public ::testing::TestWithParam<OrderCase> {};

// While filling, chunk k + n forces chunk k out; the flush delivers the
// rest.  After every chunk the device has seen exactly the chunks that
// had to leave, in file order, and after the flush every chunk once.
TEST_P(DeliveryOrder, ChunksReachTheDeviceOnceInFileOrder) {
  const OrderCase c = GetParam();
  RecordingDevice device;
  BucketCache cache(c.requestedBuckets);
  ASSERT_EQ(cache.BucketCount(), c.effectiveBuckets);
  cache.Connect(&device);
  CacheHandle handle(cache, 3, 5);

  for (int k = 1; k <= c.chunks; ++k) {
    ASSERT_TRUE(Fill(handle, Chunk(k))) << "chunk " << k;
    const int forcedOut = k > c.effectiveBuckets ? k - c.effectiveBuckets : 0;
    ASSERT_EQ(device.Written(), Chunks(1, forcedOut)) << "after chunk " << k;
  }
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_EQ(device.Written(), Chunks(1, c.chunks));
  for (const RecordingDevice::Call& call : device.writes) EXPECT_EQ(call.device, 3);
  EXPECT_TRUE(device.reads.empty());

  // A second flush finds nothing in use.
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_EQ(device.writes.size(), static_cast<size_t>(c.chunks));
}

INSTANTIATE_TEST_SUITE_P(BucketCache, DeliveryOrder,
                         ::testing::Values(OrderCase{3, 3, 7},   // chunks 1-4 while filling, 5-7 at the flush
                                           OrderCase{1, 1, 4},   // every chunk forces out the one before
                                           OrderCase{0, 1, 3},   // 0 buckets are taken as 1
                                           OrderCase{-2, 1, 2},  // so is a negative count
                                           OrderCase{4, 4, 2},   // fewer chunks than buckets
                                           OrderCase{3, 3, 3},   // exactly one round
                                           OrderCase{5, 5, 23}));

// A flush in the middle of a stream leaves the ring where the following
// chunks still come out in order.
TEST(BucketCache, OrderHoldsAcrossAFlushBetweenChunks) {
  RecordingDevice device;
  BucketCache cache(3);
  cache.Connect(&device);
  auto take = [&](int k) {
    CacheBucket* bucket = cache.TakeBucket(1, 5, 0);
    ASSERT_NE(bucket, nullptr) << "chunk " << k;
    const std::string chunk = Chunk(k);
    ASSERT_EQ(bucket->data.Assign(chunk.data(), static_cast<uint32_t>(chunk.size())), 1);
  };
  take(1);
  take(2);
  ASSERT_EQ(cache.Flush(), 1);
  EXPECT_EQ(device.Written(), Chunks(1, 2));
  for (int k = 3; k <= 8; ++k) take(k);
  EXPECT_EQ(device.Written(), Chunks(1, 5));
  ASSERT_EQ(cache.Flush(), 1);
  EXPECT_EQ(device.Written(), Chunks(1, 8));
}

// After the first round each bucket's buffer is reused for chunks of the
// same size: no allocation per chunk.
TEST(BucketCache, BucketsKeepTheirBuffersAfterTheFirstRound) {
  RecordingDevice device;
  BucketCache cache(4);
  cache.Connect(&device);
  CacheHandle handle(cache, 1, 5);
  const std::string chunk(844, 'c');
  std::set<const uint8_t*> firstRound;
  for (int k = 1; k <= 20; ++k) {
    CacheBucket* bucket = handle.Bucket();
    ASSERT_NE(bucket, nullptr);
    ASSERT_EQ(bucket->data.Assign(chunk.data(), 844), 1);
    if (k <= 4) {
      firstRound.insert(bucket->data.Data());
    } else {
      EXPECT_EQ(firstRound.count(bucket->data.Data()), 1u) << "chunk " << k << " got a new buffer";
    }
  }
  EXPECT_EQ(firstRound.size(), 4u);
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_EQ(device.writes.size(), 20u);
}

// ------------------------------------------------------------ device state

// A device that is not writeReady holds the cache: a full ring yields no
// bucket and a flush writes nothing, until the device becomes ready.
TEST(BucketCache, DeviceNotWriteReadyHoldsEveryBucket) {
  RecordingDevice device;
  device.writeReady = 0;
  BucketCache cache(3);
  cache.Connect(&device);
  CacheHandle handle(cache, 1, 5);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(Fill(handle, Chunk(k))) << "chunk " << k;
  EXPECT_EQ(handle.Bucket(), nullptr);
  EXPECT_EQ(cache.Flush(), 0);
  EXPECT_TRUE(device.writes.empty());

  device.writeReady = 1;
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_EQ(device.Written(), Chunks(1, 3));
}

TEST(BucketCache, DeviceNotReadReadyGivesNoBucket) {
  RecordingDevice device;
  device.readReady = 0;
  BucketCache cache(2);
  cache.Connect(&device);
  EXPECT_EQ(cache.TakeBucket(1, 5, 0), nullptr);
  EXPECT_EQ(cache.TakeBucket(1, 3, 16), nullptr);
  EXPECT_TRUE(device.reads.empty());
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_TRUE(device.writes.empty());

  device.readReady = 1;
  CacheHandle handle(cache, 1, 5);
  ASSERT_TRUE(Fill(handle, Chunk(1)));
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_EQ(device.Written(), Chunks(1, 1));
}

TEST(BucketCache, WithoutDeviceNothingIsTakenOrFlushed) {
  RecordingDevice device;  // outlives the cache, which flushes to it at the end
  BucketCache cache(2);
  EXPECT_EQ(cache.Device(), nullptr);
  EXPECT_EQ(cache.Flush(), 0);
  EXPECT_EQ(cache.TakeBucket(1, 5, 0), nullptr);

  // Connecting flushes nothing: there was no device to flush to, and the
  // failed take left no bucket in use.
  cache.Connect(&device);
  EXPECT_EQ(cache.Device(), &device);
  EXPECT_TRUE(device.writes.empty());
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_TRUE(device.writes.empty());
}

// Connect, Disconnect and the destructor each deliver the buckets still in
// use to the device connected until then.  (Each stream has a handle of its
// own: a handle keeps a bucket that a flush has written out.)
TEST(BucketCache, ChangingDeviceFlushesToTheDeviceConnectedSoFar) {
  RecordingDevice first;
  RecordingDevice second;
  {
    BucketCache cache(3);
    cache.Connect(&first);
    CacheHandle toFirst(cache, 1, 5);
    ASSERT_TRUE(Fill(toFirst, Chunk(1)));
    ASSERT_TRUE(Fill(toFirst, Chunk(2)));

    cache.Connect(&second);
    EXPECT_EQ(first.Written(), Chunks(1, 2));
    EXPECT_TRUE(second.writes.empty());

    CacheHandle toSecond(cache, 1, 5);
    ASSERT_TRUE(Fill(toSecond, Chunk(3)));
    ASSERT_TRUE(Fill(toSecond, Chunk(4)));
    cache.Disconnect();
    EXPECT_EQ(cache.Device(), nullptr);
    EXPECT_EQ(second.Written(), Chunks(3, 4));

    cache.Connect(&first);
    CacheHandle again(cache, 1, 5);
    ASSERT_TRUE(Fill(again, Chunk(5)));
  }
  EXPECT_EQ(first.Written(), (std::vector<std::string>{Chunk(1), Chunk(2), Chunk(5)}))
      << "the destructor delivers what is still held";
  EXPECT_EQ(second.Written(), Chunks(3, 4));
}

// ------------------------------------------------------------ bucket content

// A bucket left empty goes out of use without a call to Write.
TEST(BucketCache, EmptyBucketIsReleasedWithoutWrite) {
  RecordingDevice device;
  BucketCache cache(1);
  cache.Connect(&device);
  CacheBucket* empty = cache.TakeBucket(1, 5, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->data.Length(), 0u);
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_TRUE(device.writes.empty());
  EXPECT_EQ(empty->inUse, 0);

  // The same holds when the single bucket is forced out by the next take.
  ASSERT_EQ(cache.TakeBucket(1, 5, 0), empty);
  ASSERT_EQ(cache.TakeBucket(1, 5, 0), empty);
  EXPECT_TRUE(device.writes.empty());
  ASSERT_EQ(empty->data.Assign("x", 1), 1);
  ASSERT_EQ(cache.TakeBucket(1, 5, 0), empty);
  EXPECT_EQ(device.Written(), std::vector<std::string>{"x"});
}

// A non-zero count of bytes to load has the device's Read fill the bucket
// from the input device code; the bytes go out with the output code.
TEST(BucketCache, BytesToLoadComeFromTheDevicesRead) {
  RecordingDevice device;
  BucketCache cache(2);
  cache.Connect(&device);
  CacheBucket* bucket = cache.TakeBucket(7, 3, 6);
  ASSERT_NE(bucket, nullptr);
  ASSERT_EQ(device.reads.size(), 1u);
  EXPECT_EQ(device.reads[0].device, 3);
  EXPECT_EQ(device.reads[0].bytes, "rabcde");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bucket->data.Data()), bucket->data.Length()), "rabcde");

  EXPECT_EQ(cache.Flush(), 1);
  ASSERT_EQ(device.writes.size(), 1u);
  EXPECT_EQ(device.writes[0].bytes, "rabcde");
  EXPECT_EQ(device.writes[0].device, 7);
}

// ------------------------------------------------------------ refusing sink

// A reader that is the device behind its own cache and delivers output code
// 1 to a sink.  It records the first failure and ignores every later write,
// and it stops reading once a failure is recorded.
class SinkReader : public zqDeviceCache {
 public:
  SinkReader(int bucketCount, CryptDataSink& sink) : cache_(bucketCount), sink_(sink) {
    writeReady = 1;
    readReady = 1;
    cache_.Connect(this);
  }
  ~SinkReader() override { cache_.Disconnect(); }

  int Stream(const std::vector<std::string>& chunks) {
    CacheHandle handle(cache_, 1, 5);
    for (const std::string& chunk : chunks) {
      if (!error.empty()) break;
      CacheBucket* bucket = handle.Bucket();
      if (bucket == nullptr) return 0;
      bucket->data.Assign(chunk.data(), static_cast<uint32_t>(chunk.size()));
      ++chunksRead;
    }
    cache_.Flush();
    return error.empty() ? 1 : 0;
  }

  void Read(uint8_t*, uint32_t, int) override {}
  void Write(const uint8_t* buffer, uint32_t count, int outputDevice) override {
    ++writeCalls;
    if (!error.empty()) return;
    if (outputDevice == 1 && !sink_.Write(buffer, count)) error = "Error writing decrypted data";
  }

  std::string error;
  int chunksRead = 0;
  int writeCalls = 0;

 private:
  BucketCache cache_;
  CryptDataSink& sink_;
};

struct RefusalCase {
  int refuseAt;
  int chunksRead;  // the reader notices the failure only when it is delivered
};

class SinkRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The cache does not see the refusal: the device records it, the reader
// stops taking chunks at its next check and fails, and the sink is offered
// no block after the refused one.
TEST_P(SinkRefusal, FailureIsRecordedByTheDeviceAndStopsTheStream) {
  const RefusalCase c = GetParam();
  CollectingSink sink;
  sink.refuseAt = c.refuseAt;
  SinkReader reader(3, sink);
  EXPECT_EQ(reader.Stream(Chunks(1, 7)), 0);
  EXPECT_EQ(reader.error, "Error writing decrypted data");
  EXPECT_EQ(sink.blocks, Chunks(1, c.refuseAt - 1));
  EXPECT_EQ(sink.offered, c.refuseAt);
  EXPECT_EQ(reader.chunksRead, c.chunksRead);
  EXPECT_EQ(reader.writeCalls, c.chunksRead) << "every chunk read still goes through Write once";
}

INSTANTIATE_TEST_SUITE_P(BucketCache, SinkRefusal,
                         ::testing::Values(RefusalCase{1, 4},    // chunk 1 leaves when chunk 4 is taken
                                           RefusalCase{3, 6},    // chunk 3 leaves when chunk 6 is taken
                                           RefusalCase{5, 7},    // refused at the final flush
                                           RefusalCase{7, 7}));  // the last block

TEST(BucketCache, SinkTakingEveryBlockGetsTheWholeStream) {
  CollectingSink sink;
  {
    SinkReader reader(3, sink);
    EXPECT_EQ(reader.Stream(Chunks(1, 7)), 1);
    EXPECT_EQ(reader.writeCalls, 7);
  }
  EXPECT_EQ(sink.blocks, Chunks(1, 7));
}

}  // namespace
