// Abstract block device behind a BucketCache.  A device class derives from
// zqDeviceCache and overrides Read and Write, which move one bucket's bytes
// from or to the device.  The cache calls them with the device code stored
// in the bucket; the codes are small integers whose meaning the device class
// chooses.
//
// The device records its own errors: Read and Write return nothing, and the
// cache goes on calling Write for later buckets after one failed.
//
// A device that owns the cache it is connected to must disconnect (which
// flushes) in its own destructor, while its members are still alive; the
// cache's destructor would otherwise flush into a half-destroyed device.
#pragma once

#include <cstdint>

namespace kalshift::foundation {

class zqDeviceCache {
 public:
  virtual ~zqDeviceCache();

  // Fills `buffer` with `count` bytes from the device selected by
  // `inputDevice`.
  virtual void Read(uint8_t* buffer, uint32_t count, int inputDevice) = 0;

  // Takes the `count` bytes of `buffer` to the device selected by
  // `outputDevice`.
  virtual void Write(const uint8_t* buffer, uint32_t count, int outputDevice) = 0;

  // Non-zero when the cache may write buckets to the device.
  int writeReady = 0;
  // Non-zero when the cache may take new buckets for the device.
  int readReady = 0;

 protected:
  // Sets neither flag: the derived class decides when it is ready.
  zqDeviceCache() = default;
  zqDeviceCache(const zqDeviceCache&) = delete;
  zqDeviceCache& operator=(const zqDeviceCache&) = delete;
};

}  // namespace kalshift::foundation
