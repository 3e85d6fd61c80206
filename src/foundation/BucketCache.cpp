#include "foundation/BucketCache.h"

#include <new>

namespace kalshift::foundation {

BucketCache::BucketCache(int bucketCount) {
  const int count = bucketCount < 1 ? 1 : bucketCount;
  buckets_ = new (std::nothrow) CacheBucket[count];
  if (buckets_ == nullptr) return;
  bucketCount_ = count;

  // Bucket k links to k-1 as newer, wrapping at the start; with bucket 0 as
  // the front, the first bucket taken is the last one of the array.
  for (int k = 0; k < count; ++k) buckets_[k].newer = &buckets_[k == 0 ? count - 1 : k - 1];
  front_ = &buckets_[0];
}

BucketCache::~BucketCache() {
  Disconnect();
  // Each bucket's ByteBuffer wipes its allocation as it is destroyed.
  delete[] buckets_;
  buckets_ = front_ = nullptr;
  bucketCount_ = 0;
}

// A block the device refuses at a flush is recorded by the device itself.
void BucketCache::Connect(zqDeviceCache* device) {
  if (device_ != nullptr) (void)Flush();
  device_ = device;
}

void BucketCache::Disconnect() {
  if (device_ != nullptr) (void)Flush();
  device_ = nullptr;
}

CacheBucket* BucketCache::TakeBucket(int outputDevice, int inputDevice, uint32_t bytesToLoad) {
  if (bucketCount_ == 0) return nullptr;

  // Once round the ring from the least to the most recently taken bucket,
  // unless every bucket is in use (the steady state of a long stream).
  CacheBucket* const oldest = front_->newer;
  CacheBucket* chosen = nullptr;
  CacheBucket* bucket = oldest;
  for (int i = inUseCount_ < bucketCount_ ? 0 : bucketCount_; i < bucketCount_; ++i, bucket = bucket->newer) {
    if (!bucket->inUse) {
      chosen = bucket;
      break;
    }
  }
  if (chosen == nullptr) {
    if (device_ == nullptr || !device_->writeReady) return nullptr;
    WriteOut(oldest);
    // The oldest becomes the most recently taken: the ring turns by one.
    front_ = oldest;
    chosen = oldest;
  }

  chosen->outputDevice = outputDevice;
  chosen->inputDevice = inputDevice;
  if (device_ == nullptr || !device_->readReady) return nullptr;

  SetInUse(chosen, 1);
  if (bytesToLoad != chosen->data.Length() && !chosen->data.Resize(bytesToLoad, true)) {
    SetInUse(chosen, 0);
    return nullptr;
  }
  if (bytesToLoad != 0) device_->Read(chosen->data.Data(), chosen->data.Length(), inputDevice);
  return chosen;
}

int BucketCache::Flush() {
  if (bucketCount_ == 0 || device_ == nullptr || !device_->writeReady) return 0;
  CacheBucket* bucket = front_->newer;
  for (int i = 0; i < bucketCount_; ++i, bucket = bucket->newer) WriteOut(bucket);
  return 1;
}

int BucketCache::PendingBuckets(const CacheBucket** out, int max) const {
  if (bucketCount_ == 0 || out == nullptr) return 0;
  // The order of Flush, which is also the order in which TakeBucket writes
  // buckets out when every one is in use.
  int found = 0;
  const CacheBucket* bucket = front_->newer;
  for (int i = 0; i < bucketCount_ && found < max; ++i, bucket = bucket->newer) {
    if (bucket->inUse && bucket->outputDevice != 0) out[found++] = bucket;
  }
  return found;
}

void BucketCache::WriteOut(CacheBucket* bucket) {
  if (bucket->outputDevice == 0 || !bucket->inUse) return;
  if (bucket->data.Length() != 0) device_->Write(bucket->data.Data(), bucket->data.Length(), bucket->outputDevice);
  SetInUse(bucket, 0);
}

void BucketCache::SetInUse(CacheBucket* bucket, int inUse) {
  if ((bucket->inUse != 0) == (inUse != 0)) return;
  bucket->inUse = inUse;
  inUseCount_ += inUse != 0 ? 1 : -1;
}

CacheBucket* CacheHandle::Bucket() {
  if (bucket != nullptr && outputDevice != 0 && inputDevice != 0 && bucket->outputDevice == outputDevice &&
      bucket->inputDevice == inputDevice && !bucket->inUse) {
    return bucket;
  }
  bucket = cache->TakeBucket(outputDevice, inputDevice, 0);
  return bucket;
}

}  // namespace kalshift::foundation
