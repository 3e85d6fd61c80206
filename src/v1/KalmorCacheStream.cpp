// KalmorCache: the data stream.  ReadDataStream puts every stored chunk into
// a bucket of the cache; the cache hands the chunks back to Write in file
// order, which opens them, feeds the whole-file integrity MAC and passes
// the plain bytes to the sink.

#include <cstring>

#include <openssl/crypto.h>

#include "foundation/WipedBytes.h"
#include "v1/ErrorNames.h"
#include "v1/KalmorCache.h"
#include "v1/V1PreparedKeys.h"

using namespace kalshift::foundation;

namespace kalshift::v1 {

namespace {

// The stream is read this many chunks at a time and handed on chunk by
// chunk, so that a large file costs few system calls.
constexpr uint32_t kReadBlockChunks = 64;
constexpr uint32_t kReadBlockSize = kReadBlockChunks * kV1SealedChunkSize;

}  // namespace

int KalmorCache::ReadDataStream(CacheHandle& handle) {
  WipedBytes<kReadBlockSize> block;
  bool last = false;
  while (!last && !input_.AtEnd()) {
    uint32_t got = kReadBlockSize;
    bool failed = false;
    const int result = input_.Read(block.Data(), kReadBlockSize, -1);
    if (result == DiskFileB::kEndOfFile) {
      // The last chunk of the stream may be shorter.
      got = input_.BytesRead();
      last = true;
    } else if (result != DiskFileB::kNoError) {
      // The whole chunks read before the failure go on as they would one
      // by one; the chunk it interrupted does not.
      got = input_.BytesRead() - input_.BytesRead() % kV1SealedChunkSize;
      failed = true;
    }
    for (uint32_t at = 0; at < got; at += kV1SealedChunkSize) {
      const uint32_t count = got - at < kV1SealedChunkSize ? got - at : kV1SealedChunkSize;
      // Taking a bucket may first hand the oldest chunk to Write.
      CacheBucket* bucket = handle.Bucket();
      if (bucket == nullptr || !bucket->data.Assign(block.Data() + at, count)) {
        return Fail("No cache buffers available");
      }
      bytesRead_ += count;
      // A chunk that cannot reach its derivation fails where it is opened.
      if (window_.Active() && V1PreparedKeys::ReachesDerivation(block.Data() + at, count)) {
        (void)window_.Post(block.Data() + at + kV1MarkerLength);  // when full, its opening derives
      }
      if (errorCode_ != 0) return 0;
    }
    if (failed) return Fail("Fatal read error ", inputName_.Text());
  }
  return errorCode_ == 0 ? 1 : 0;
}

void KalmorCache::Write(const uint8_t* buffer, uint32_t count, int outputDevice) {
  if (errorCode_ != 0) return;
  if (count > kMaxChunkLength) {
    Fail("File buf crypt error block too large");
    return;
  }
  cryptStream_.SetMode(static_cast<int32_t>(Mode));
  cryptStream_.SetIterations(Iterations);
  WipedBytes<kWorkBufferSize> work;
  if (count != 0) std::memcpy(work.Data(), buffer, count);

  if (!UpdateIntegrity(buffer, count)) return;
  if (window_.Active()) {
    (void)cryptStream_.TakeKey(window_, buffer, count);  // else opening it derives
  } else {
    PrepareChunkKeys(buffer, count);
  }
  uint32_t length = count;
  const int code = cryptStream_.Decrypt(work.Data(), length);
  if (code != 0) {
    errorCode_ = code;
    errorText_ << clear << "File buf crypt error " << AesErrorName(code);
    return;
  }
  plainCounted_ += length;

  if (outputDevice == kOutputSink) {
    if (sink_ != nullptr && sink_->Write(work.Data(), length)) {
      bytesDelivered_ += length;
    } else {
      errorCode_ = -1;
      if (errorText_.IsEmpty()) errorText_ << "Error writing decrypted data";
    }
  }
}

void KalmorCache::PrepareChunkKeys(const uint8_t* buffer, uint32_t count) {
  if (!cryptStream_.NeedsKey(buffer, count)) return;
  const uint8_t* chunks[V1PreparedKeys::kCapacity] = {buffer};
  uint32_t lengths[V1PreparedKeys::kCapacity] = {count};
  uint32_t ahead = 1;
  // Only when the chunk comes out of this reader's own cache are the
  // buckets after it the chunks that follow it in the file.
  const CacheBucket* pending[V1PreparedKeys::kCapacity];
  const int held = cache_.PendingBuckets(pending, static_cast<int>(V1PreparedKeys::kCapacity));
  if (held > 0 && pending[0]->data.Data() == buffer) {
    for (int i = 1; i < held; ++i, ++ahead) {
      chunks[ahead] = pending[i]->data.Data();
      lengths[ahead] = pending[i]->data.Length();
    }
  }
  cryptStream_.PrepareKeys(chunks, lengths, ahead);
}

void KalmorCache::Read(uint8_t* buffer, uint32_t count, int inputDevice) {
  if (inputDevice != kInputDiskFile) return;
  if (!input_.Ready()) {
    errorCode_ = -1;
    errorText_ << clear << inputName_ << " file not ready for reading";
    return;
  }
  if (input_.Read(buffer, count, -1) != DiskFileB::kNoError) Fail("Fatal read error ", inputName_.Text());
}

int KalmorCache::StartIntegrity() {
  integrityMac_.Free();
  storedCounted_ = 0;
  plainCounted_ = 0;
  if (!integrityMac_.Init(Integrity().integrityKey, sizeof Integrity().integrityKey)) {
    return Fail("File integrity HMAC init failed");
  }
  return 1;
}

int KalmorCache::UpdateIntegrity(const uint8_t* bytes, uint32_t count) {
  if (!integrityMac_.IsStarted() || count == 0) return 1;
  if (!integrityMac_.Update(bytes, count)) return Fail("File integrity HMAC update failed");
  storedCounted_ += count;
  return 1;
}

int KalmorCache::VerifyIntegrity() {
  const LittleEndian64 lengths[2] = {storedCounted_, plainCounted_};
  WipedBytes<kV1IntegrityTagLength> tag;
  const bool same = integrityMac_.Update(reinterpret_cast<const uint8_t*>(lengths), sizeof lengths) &&
                    integrityMac_.Final(tag.Data(), tag.Size()) &&
                    CRYPTO_memcmp(tag.Data(), Integrity().tag, kV1IntegrityTagLength) == 0 &&
                    storedCounted_ == Integrity().storedDataLength &&
                    plainCounted_ == Integrity().plainDataLength;
  if (!same) return Fail("File integrity check failed, the encrypted file was modified, truncated or is incomplete");
  return 1;
}

}  // namespace kalshift::v1
