// The bucket cache as a reader that is its own device uses it: what the
// reader puts into buckets, or has the device load into them, comes back
// through the device's Write once and in order, with no more held back than
// the cache has buckets; the device's readiness flags; connecting and
// disconnecting; and a reader whose data sink refuses a block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CollectingSink.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "foundation/BucketCache.h"
#include "foundation/zqDeviceCache.h"

using namespace kalshift::foundation;

namespace {

// A device with a byte source per input code, read on from where the last
// read ended as a file is, and an output per output code that keeps the
// blocks written to it.
class StreamDevice : public zqDeviceCache {
 public:
  StreamDevice() {
    writeReady = 1;
    readReady = 1;
  }

  void Read(uint8_t* buffer, uint32_t count, int inputDevice) override {
    const std::string& source = sources[inputDevice];
    size_t& at = readAt[inputDevice];
    const size_t n = std::min<size_t>(count, source.size() - std::min(at, source.size()));
    if (n != 0) std::memcpy(buffer, source.data() + at, n);
    at += n;
  }

  void Write(const uint8_t* buffer, uint32_t count, int outputDevice) override {
    outputs[outputDevice].push_back(StdString(buffer, count));
  }

  // The blocks written to output `code`, in order.
  std::vector<std::string> Output(int code) const {
    auto it = outputs.find(code);
    return it == outputs.end() ? std::vector<std::string>() : it->second;
  }

  std::map<int, std::string> sources;
  std::map<int, size_t> readAt;  // an entry once the cache has read from the input
  std::map<int, std::vector<std::string>> outputs;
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

// What a reader can see of the cache after it has filled `filled` chunks:
// what came back is the start of its stream, in order, and no more chunks
// are held than the cache has buckets.
void ExpectHeldWithinTheCache(const std::vector<std::string>& back, int filled, int buckets) {
  const int returned = static_cast<int>(back.size());
  ASSERT_LE(returned, filled);
  EXPECT_EQ(back, Chunks(1, returned)) << "the start of the stream, in order";
  EXPECT_LE(filled - returned, buckets) << "chunks held";
}

// ------------------------------------------------------------ delivery order

struct OrderCase {
  int requestedBuckets;
  int effectiveBuckets;
  int chunks;
};

class DeliveryOrder : public ::testing::TestWithParam<OrderCase> {};

// While the reader fills buckets, what has come back is the start of its
// stream and no more chunks are held than the cache has buckets; after the
// flush every chunk has come back once, in order, on the reader's output
// code.
TEST_P(DeliveryOrder, ChunksReachTheDeviceOnceInFileOrder) {
  const OrderCase c = GetParam();
  StreamDevice device;
  BucketCache cache(c.requestedBuckets);
  ASSERT_EQ(cache.BucketCount(), c.effectiveBuckets);
  cache.Connect(&device);
  CacheHandle handle(cache, 3, 5);

  for (int k = 1; k <= c.chunks; ++k) {
    SCOPED_TRACE("after chunk " + std::to_string(k));
    ASSERT_TRUE(Fill(handle, Chunk(k)));
    ExpectHeldWithinTheCache(device.Output(3), k, c.effectiveBuckets);
  }
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_EQ(device.Output(3), Chunks(1, c.chunks));
  EXPECT_EQ(device.outputs.size(), 1u) << "nothing on another output";
  EXPECT_TRUE(device.readAt.empty()) << "nothing loaded from the device";

  // A second flush finds nothing more to deliver.
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_EQ(device.Output(3), Chunks(1, c.chunks));
}

INSTANTIATE_TEST_SUITE_P(BucketCache, DeliveryOrder,
                         ::testing::Values(OrderCase{3, 3, 7},   // more chunks than buckets
                                           OrderCase{1, 1, 4},   // a single bucket
                                           OrderCase{0, 1, 3},   // 0 buckets are taken as 1
                                           OrderCase{-2, 1, 2},  // so is a negative count
                                           OrderCase{4, 4, 2},   // fewer chunks than buckets
                                           OrderCase{3, 3, 3},   // exactly one round
                                           OrderCase{5, 5, 23}));

// A flush in the middle of a stream delivers everything held, and the
// chunks after it still come back in order.
TEST(BucketCache, OrderHoldsAcrossAFlushBetweenChunks) {
  StreamDevice device;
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
  EXPECT_EQ(device.Output(1), Chunks(1, 2));
  for (int k = 3; k <= 8; ++k) take(k);
  ExpectHeldWithinTheCache(device.Output(1), 8, 3);
  ASSERT_EQ(cache.Flush(), 1);
  EXPECT_EQ(device.Output(1), Chunks(1, 8));
}

// After the first round each bucket's buffer is reused for chunks of the
// same size: no allocation per chunk.
TEST(BucketCache, BucketsKeepTheirBuffersAfterTheFirstRound) {
  StreamDevice device;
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
  EXPECT_EQ(device.Output(1).size(), 20u);
}

// ------------------------------------------------------------ device state

// A device that is not writeReady holds the cache: a full ring yields no
// bucket and a flush writes nothing, until the device becomes ready.
TEST(BucketCache, DeviceNotWriteReadyHoldsEveryBucket) {
  StreamDevice device;
  device.writeReady = 0;
  BucketCache cache(3);
  cache.Connect(&device);
  CacheHandle handle(cache, 1, 5);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(Fill(handle, Chunk(k))) << "chunk " << k;
  EXPECT_EQ(handle.Bucket(), nullptr);
  EXPECT_EQ(cache.Flush(), 0);
  EXPECT_TRUE(device.outputs.empty());

  device.writeReady = 1;
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_EQ(device.Output(1), Chunks(1, 3));
}

TEST(BucketCache, DeviceNotReadReadyGivesNoBucket) {
  StreamDevice device;
  device.readReady = 0;
  BucketCache cache(2);
  cache.Connect(&device);
  EXPECT_EQ(cache.TakeBucket(1, 5, 0), nullptr);
  EXPECT_EQ(cache.TakeBucket(1, 3, 16), nullptr);
  EXPECT_TRUE(device.readAt.empty());
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_TRUE(device.outputs.empty());

  device.readReady = 1;
  CacheHandle handle(cache, 1, 5);
  ASSERT_TRUE(Fill(handle, Chunk(1)));
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_EQ(device.Output(1), Chunks(1, 1));
}

TEST(BucketCache, WithoutDeviceNothingIsTakenOrFlushed) {
  StreamDevice device;  // outlives the cache, which flushes to it at the end
  BucketCache cache(2);
  EXPECT_EQ(cache.Device(), nullptr);
  EXPECT_EQ(cache.Flush(), 0);
  EXPECT_EQ(cache.TakeBucket(1, 5, 0), nullptr);

  // Connecting flushes nothing: there was no device to flush to, and the
  // failed take left no bucket in use.
  cache.Connect(&device);
  EXPECT_EQ(cache.Device(), &device);
  EXPECT_TRUE(device.outputs.empty());
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_TRUE(device.outputs.empty());
}

// Connect, Disconnect and the destructor each deliver the buckets still in
// use to the device connected until then.  (Each stream has a handle of its
// own: a handle keeps a bucket that a flush has written out.)
TEST(BucketCache, ChangingDeviceFlushesToTheDeviceConnectedSoFar) {
  StreamDevice first;
  StreamDevice second;
  {
    BucketCache cache(3);
    cache.Connect(&first);
    CacheHandle toFirst(cache, 1, 5);
    ASSERT_TRUE(Fill(toFirst, Chunk(1)));
    ASSERT_TRUE(Fill(toFirst, Chunk(2)));

    cache.Connect(&second);
    EXPECT_EQ(first.Output(1), Chunks(1, 2));
    EXPECT_TRUE(second.outputs.empty());

    CacheHandle toSecond(cache, 1, 5);
    ASSERT_TRUE(Fill(toSecond, Chunk(3)));
    ASSERT_TRUE(Fill(toSecond, Chunk(4)));
    cache.Disconnect();
    EXPECT_EQ(cache.Device(), nullptr);
    EXPECT_EQ(second.Output(1), Chunks(3, 4));

    cache.Connect(&first);
    CacheHandle again(cache, 1, 5);
    ASSERT_TRUE(Fill(again, Chunk(5)));
  }
  EXPECT_EQ(first.Output(1), (std::vector<std::string>{Chunk(1), Chunk(2), Chunk(5)}))
      << "the destructor delivers what is still held";
  EXPECT_EQ(second.Output(1), Chunks(3, 4));
}

// ------------------------------------------------------------ bucket content

// A bucket left empty goes out of use without a call to Write.
TEST(BucketCache, EmptyBucketIsReleasedWithoutWrite) {
  StreamDevice device;
  BucketCache cache(1);
  cache.Connect(&device);
  CacheBucket* empty = cache.TakeBucket(1, 5, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->data.Length(), 0u);
  EXPECT_EQ(cache.Flush(), 1);
  EXPECT_TRUE(device.outputs.empty());
  EXPECT_EQ(empty->inUse, 0);

  // The same holds when the single bucket is forced out by the next take.
  ASSERT_EQ(cache.TakeBucket(1, 5, 0), empty);
  ASSERT_EQ(cache.TakeBucket(1, 5, 0), empty);
  EXPECT_TRUE(device.outputs.empty());
  ASSERT_EQ(empty->data.Assign("x", 1), 1);
  ASSERT_EQ(cache.TakeBucket(1, 5, 0), empty);
  EXPECT_EQ(device.Output(1), std::vector<std::string>{"x"});
}

// Buckets the device loads: for a read pattern of bucket sizes, each bucket
// holds the next bytes of the reader's input, and the reader's output gets
// the input back in order.  An empty bucket adds nothing.
TEST(BucketCache, BytesToLoadComeFromTheDevicesRead) {
  StreamDevice device;
  device.sources[3] = Pattern(4096, 3);
  device.sources[5] = Pattern(4096, 5);
  BucketCache cache(2);
  cache.Connect(&device);
  std::string loaded;
  for (uint32_t size : {6u, 1u, 844u, 0u, 100u, 7u, 844u}) {
    SCOPED_TRACE("bucket of " + std::to_string(size));
    CacheBucket* bucket = cache.TakeBucket(7, 3, size);
    ASSERT_NE(bucket, nullptr);
    EXPECT_EQ(StdString(bucket->data), device.sources[3].substr(loaded.size(), size));
    loaded += device.sources[3].substr(loaded.size(), size);
  }
  EXPECT_EQ(cache.Flush(), 1);
  std::string back;
  for (const std::string& block : device.Output(7)) back += block;
  EXPECT_EQ(back, loaded);
  EXPECT_EQ(device.outputs.size(), 1u) << "nothing on another output";
  EXPECT_EQ(device.readAt.size(), 1u) << "nothing read from another input";
}

// ------------------------------------------------------------ refusing sink

// A reader that is the device behind its own cache, as the old-format
// reader is, and delivers output code 1 to a sink.  It records the first
// failure and ignores every later write, and it stops reading once a
// failure is recorded.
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
      if (!bucket->data.Assign(chunk.data(), static_cast<uint32_t>(chunk.size()))) return 0;
      ++chunksRead;
    }
    (void)cache_.Flush();  // a refused block shows in `error`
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

class SinkRefusal : public ::testing::TestWithParam<int> {};

// The sink refuses block `refuseAt` (from 1) of seven: the reader reports
// the failure, the sink is offered no block after the refused one, reading
// stops within one round of the cache's three buckets, and every chunk read
// still came back from the cache once.
TEST_P(SinkRefusal, FailureIsRecordedByTheDeviceAndStopsTheStream) {
  const int refuseAt = GetParam();
  CollectingSink sink;
  sink.refuseAt = refuseAt;
  SinkReader reader(3, sink);
  EXPECT_EQ(reader.Stream(Chunks(1, 7)), 0);
  EXPECT_EQ(reader.error, "Error writing decrypted data");
  EXPECT_EQ(sink.blocks, Chunks(1, refuseAt - 1));
  EXPECT_EQ(sink.offered, refuseAt);
  EXPECT_LE(reader.chunksRead, std::min(7, refuseAt + 3));
  EXPECT_EQ(reader.writeCalls, reader.chunksRead);
}

INSTANTIATE_TEST_SUITE_P(BucketCache, SinkRefusal,
                         ::testing::Values(1,    // refused while the stream is read
                                           3,    //
                                           5,    // refused at the final flush
                                           7));  // the last block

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

namespace {

// A device that, at every Write, asks the cache which blocks are still to
// come: a device looks ahead this way.
class LookingDevice : public zqDeviceCache {
 public:
  explicit LookingDevice(BucketCache& cache) : cache_(cache) {
    writeReady = 1;
    readReady = 1;
  }
  void Read(uint8_t*, uint32_t, int) override {}
  void Write(const uint8_t* buffer, uint32_t count, int) override {
    const CacheBucket* pending[4];
    const int n = cache_.PendingBuckets(pending, 4);
    std::vector<std::string> seen;
    for (int i = 0; i < n; ++i) seen.push_back(StdString(pending[i]->data));
    written.push_back(StdString(buffer, count));
    firstIsWritten.push_back(n > 0 && pending[0]->data.Data() == buffer);
    ahead.push_back(seen);
  }

  std::vector<std::string> written;
  std::vector<bool> firstIsWritten;
  std::vector<std::vector<std::string>> ahead;

 private:
  BucketCache& cache_;
};

// While a bucket is written out, the pending buckets are that bucket and
// then the blocks after it in stream order, up to the count asked for:
// during the fill and at the final flush, for rings smaller and larger
// than the look-ahead, and after a flush when the ring is filled again.
TEST(DeviceCache, PendingBucketsStartAtTheBucketWrittenOutAndFollowTheStream) {
  for (int buckets : {1, 3, 6}) {
    SCOPED_TRACE(std::to_string(buckets) + " buckets");
    BucketCache cache(buckets);
    LookingDevice device(cache);
    cache.Connect(&device);
    const int total = 9;
    for (int round = 0; round < 2; ++round) {
      CacheHandle handle(cache, 1, 5);
      for (int k = 1; k <= total; ++k) ASSERT_TRUE(Fill(handle, Chunk(100 * round + k)));
      ASSERT_EQ(cache.Flush(), 1);
    }
    ASSERT_EQ(device.written.size(), 2u * total);
    for (size_t w = 0; w < device.written.size(); ++w) {
      SCOPED_TRACE("write " + std::to_string(w));
      const int round = static_cast<int>(w) / total, k = static_cast<int>(w) % total + 1;
      EXPECT_EQ(device.written[w], Chunk(100 * round + k));
      EXPECT_TRUE(device.firstIsWritten[w]);
      // Held at that moment: this chunk and the ones read after it, one
      // ring's worth (the chunk that needs the bucket is not in it yet), at
      // most four asked for.
      const int lastHeld = std::min(total, k + buckets - 1);
      std::vector<std::string> want;
      for (int j = k; j <= lastHeld && want.size() < 4; ++j) want.push_back(Chunk(100 * round + j));
      EXPECT_EQ(device.ahead[w], want);
    }
    cache.Disconnect();
  }
}

}  // namespace
