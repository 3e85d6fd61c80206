// The block device cache: a fixed ring of buckets that a reader fills one
// block at a time and that are written out to a zqDeviceCache when a bucket
// is needed again or when the cache is flushed.  Buckets are written out in
// the order in which they were taken, so a reader that takes one bucket per
// block has its blocks reach the device's Write in the order it read them.
//
// Memory: the bucket array is allocated once by the constructor; each
// bucket's ByteBuffer keeps its allocation between uses, so blocks of equal
// size cause no allocation after the first pass round the ring.  The
// ByteBuffers wipe their content when the cache releases them.
//
// Typical use by a reader that is its own device:
//
//   BucketCache cache(1024);
//   cache.Connect(this);
//   CacheHandle handle(cache, 1, 5);
//   for each block: handle.Bucket()->data.Assign(block, size);
//   cache.Flush();
#pragma once

#include <cstdint>

#include "foundation/ByteBuffer.h"
#include "foundation/zqDeviceCache.h"

namespace kalshift::foundation {

struct CacheBucket {
  // The bucket's bytes; the buffer's length is the bucket's size.
  ByteBuffer data;
  // 1 from the moment the bucket is taken until it has been written out.
  int inUse = 0;
  // Device codes given to the device's Write and Read.
  int outputDevice = 0;
  int inputDevice = 0;
  // Ring link to the next more recently taken bucket; from the front (the
  // most recently taken) it leads round to the least recently taken one.
  CacheBucket* newer = nullptr;
};

class BucketCache {
 public:
  // A ring of `bucketCount` buckets (1 when below 1) and no device.  When
  // the array cannot be allocated the cache has no buckets: BucketCount()
  // is 0, TakeBucket and Flush fail.
  explicit BucketCache(int bucketCount);
  // Flushes to the device, disconnects and releases the buckets.
  ~BucketCache();
  BucketCache(const BucketCache&) = delete;
  BucketCache& operator=(const BucketCache&) = delete;

  int BucketCount() const { return bucketCount_; }
  zqDeviceCache* Device() const { return device_; }

  // Flushes to the device connected so far (if any), then connects
  // `device` (not owned; null leaves the cache without a device).
  void Connect(zqDeviceCache* device);

  // Flushes to the connected device (if any), then forgets it.
  void Disconnect();

  // A bucket ready to be filled, marked in use and carrying both device
  // codes, or null.  Takes the least recently taken bucket not in use; when
  // all are in use, the least recently taken one is first written out,
  // which needs a writeReady device.  Null as well without buckets, without
  // a device, when the device is not readReady, or when the bucket cannot
  // be resized.  The bucket's length becomes `bytesToLoad` (content kept);
  // for a non-zero count the device's Read fills it from `inputDevice`.
  CacheBucket* TakeBucket(int outputDevice, int inputDevice, uint32_t bytesToLoad);

  // Writes every bucket in use to the device, least recently taken first.
  // 1 when the whole ring was visited; 0 without buckets, without a device,
  // or when the device is not writeReady (nothing is written then).
  [[nodiscard]] int Flush();

  // Up to `max` of the buckets in use, in the order in which they will be
  // written out, stored in `out`; returns how many.  While the cache writes
  // a bucket out, the device's Write finds that bucket first and after it
  // the blocks that follow it, so a device can look a few blocks ahead.
  int PendingBuckets(const CacheBucket** out, int max) const;

 private:
  // Hands a bucket in use with a non-zero output code to the device's Write
  // (skipped for an empty buffer) and marks it no longer in use.  The bytes
  // stay in the buffer until the bucket is filled again.
  void WriteOut(CacheBucket* bucket);
  // Marks a bucket in use or free, keeping count of those in use.
  void SetInUse(CacheBucket* bucket, int inUse);

  int bucketCount_ = 0;
  int inUseCount_ = 0;  // buckets in use: when all are, no walk finds a free one
  zqDeviceCache* device_ = nullptr;
  CacheBucket* front_ = nullptr;
  CacheBucket* buckets_ = nullptr;
};

// What a reader keeps while it fills buckets: its device codes and the
// bucket it fills now.
struct CacheHandle {
  CacheHandle(BucketCache& cache, int outputDevice, int inputDevice)
      : outputDevice(outputDevice), inputDevice(inputDevice), cache(&cache) {}

  // The bucket to fill next.  The current bucket is kept when both codes
  // are non-zero, it carries the same codes and it is not in use (it has
  // been written out by a flush: filling it again does not put it back in
  // use, so a reader flushes only after its last block).  Otherwise a new
  // bucket is taken with TakeBucket (bytes to load 0); null when none can
  // be taken.
  CacheBucket* Bucket();

  int outputDevice;
  int inputDevice;
  CacheBucket* bucket = nullptr;
  BucketCache* cache;
};

}  // namespace kalshift::foundation
