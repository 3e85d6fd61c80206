// The reader of one old-format (v1) encrypted file.
//
// Given the file's path and its secret, DecryptToSink checks the static data
// header and area, opens the sealed file header, checks the file header
// record and the integrity record, and streams the data chunks into a
// CryptDataSink.  The reader is at the same time the device behind its own
// bucket cache: every chunk read from the file goes into a bucket, and the
// cache hands it back to Write (which opens it, feeds the whole-file
// integrity MAC and passes the plain bytes to the sink) when it needs the
// bucket again or at the final flush.  Up to `bucketCount` chunks are
// therefore read before the first one is delivered, always in file order.
// Before Write opens a chunk whose key is not derived yet, it derives the
// keys of that chunk and of up to seven chunks the cache holds after it
// together (V1PreparedKeys), or, with more derive threads, takes the key
// helper threads derived ahead (V1KeyWindow); each chunk is still checked, opened, reported
// and delivered in its turn, none before an earlier one.
//
// LoadUserList reads the user key blocks of a file without its secret.
// Both read either the file at a path, which they open themselves, or a
// file already open (a conversion hands over the old file it holds and
// locks), which stays the file read even if its path is renamed over.
//
// Typical use, one object per file:
//
//   KalmorCache reader(1024, 16384);
//   reader.Iterations = iterations;
//   reader.SetAllowUnencrypted(allow);
//   uint32_t format = 0;
//   if (!reader.DecryptToSink(path, secret, secretLength, format, &sink))
//     report(reader.ErrorText());
//
// Chunks delivered before a later failure have reached the sink; the sink
// discards them.  Every failure leaves a message without prefix in
// ErrorText().  The crypt stream with its copy of the secret, the integrity
// key and every buffer that held plain data are wiped at the end of each
// decryption, whatever its result.
#pragma once

#include <cstdint>

#include "crypto/HmacSha256Context.h"
#include "foundation/BucketCache.h"
#include "foundation/ByteBuffer.h"
#include "foundation/CryptDataSink.h"
#include "foundation/DiskFileB.h"
#include "foundation/UString.h"
#include "foundation/WipedBytes.h"
#include "foundation/zqDeviceCache.h"
#include "v1/KalmorV1CryptStream.h"
#include "v1/KalmorV1Records.h"
#include "v1/KalmorV1UserKeyBlock.h"

namespace kalshift::v1 {

class KalmorCache : public foundation::zqDeviceCache {
 public:
  // Device codes.  Output 1 delivers to the data sink (3, a disk file, is
  // not written by this reader); input 3 loads from the input file, input 5
  // marks the buckets the reader fills itself.
  static constexpr int kOutputSink = 1;
  static constexpr int kOutputDiskFile = 3;
  static constexpr int kInputDiskFile = 3;
  static constexpr int kInputStream = 5;
  // Largest chunk Write accepts: its work buffer less the room of a seal.
  static constexpr uint32_t kWorkBufferSize = 2048;
  static constexpr uint32_t kMaxChunkLength = kWorkBufferSize - kV1SealRoom;  // 1972

  // A cache of `bucketCount` buckets with this object as its device, and
  // a static data area of `staticAreaSize` random bytes (the conversion
  // passes 1024 and 16384).
  KalmorCache(int bucketCount, uint32_t staticAreaSize);
  ~KalmorCache() override;
  KalmorCache(const KalmorCache&) = delete;
  KalmorCache& operator=(const KalmorCache&) = delete;

  // The file read: the one at `path`, or with `held` the file it has open
  // (`path` then only names it in messages).
  struct Source {
    Source(const char* path) : path(path) {}  // NOLINT: a path is a source
    Source(const foundation::FileHandle& held, const char* path) : path(path), held(&held) {}
    const char* path = nullptr;
    const foundation::FileHandle* held = nullptr;
  };

  // Decrypts the v1 file of `source` with the `secretLength` bytes of
  // `secret` (a password, a key file's content or an unwrapped user
  // secret) into `sink`.  `formatOut` receives the file format (2023102
  // or 2023103, or 0 for another number) once the file header is open.
  // 1 on success; 0 with the reason in ErrorText().
  [[nodiscard]] int DecryptToSink(const Source& source, const uint8_t* secret, uint32_t secretLength,
                                  uint32_t& formatOut, foundation::CryptDataSink* sink);

  // Threads that derive the chunks' keys, this one included: with more
  // than one, `threads` - 1 helpers derive ahead of the chunk being
  // opened (V1KeyWindow), up to `bucketCount` chunks, for a file long
  // enough to need them.  1 at construction.
  void SetDeriveThreads(uint32_t threads) { deriveThreads_ = threads < 1 ? 1 : threads; }

  // Mode-0 files (data stored unencrypted) are refused unless set.
  void SetAllowUnencrypted(uint32_t flag) { allowUnencrypted_ = flag; }

  // The stored file name of the file last read; empty for name length 0.
  const foundation::UString& StoredName() const { return storedName_; }
  // The message of the last failure, without prefix.
  const foundation::UString& ErrorText() const { return errorText_; }
  // 0, -1 for most failures, or the AES code of a chunk that did not open.
  int32_t ErrorCode() const { return errorCode_; }

  // Plain bytes passed to the sink and bytes of the data stream read.
  uint64_t BytesDelivered() const { return bytesDelivered_; }
  uint64_t BytesRead() const { return bytesRead_; }
  // 1 when the file header of the file last read holds an integrity record.
  uint32_t IntegrityPresent() const { return integrityPresent_; }

  // Reads the static data header and area of the file of `source` and
  // parses its user key blocks; needs no secret.  1 or 0 (ErrorText()).
  [[nodiscard]] int LoadUserList(const Source& source);
  // Parses the static data area held into the user list.  1, or 0 for an
  // invalid block ("Invalid block in static data area", empty list).
  [[nodiscard]] int ParseUserBlocks();
  // The users in area order; walk from head along the next links.
  const KalmorV1UserList& UserList() const { return userList_; }
  const KalmorV1UserList::Node* FirstUser() const { return userList_.head; }
  uint32_t BlockCount() const { return blockCount_; }
  // Area offset just after the last block; 0 without blocks.
  uint32_t FreeOffset() const { return freeOffset_; }

  // Device operations called by the cache.  Read loads a bucket from the
  // input file for input code 3.  Write opens one stored chunk and, for
  // output code 1, passes its plain bytes to the sink; after the first
  // error it does nothing.
  void Read(uint8_t* buffer, uint32_t count, int inputDevice) override;
  void Write(const uint8_t* buffer, uint32_t count, int outputDevice) override;

  // 3 after construction; after the headers are read, the file's mode
  // (0: the data chunks are stored unencrypted).
  uint32_t Mode = kV1DefaultMode;
  // Key derivation iterations for the file header and the data chunks.
  uint32_t Iterations = kV1DefaultIterations;

 private:
  [[nodiscard]] int Decrypt(const Source& source, const uint8_t* secret, uint32_t secretLength, uint32_t& formatOut);
  [[nodiscard]] int ReadHeaders(const Source& source, const uint8_t* secret, uint32_t secretLength,
                                uint32_t& formatOut);
  [[nodiscard]] int OpenInput(const Source& source);
  // Opens `file` read-only on the file of `source`; DiskFileB's result.
  [[nodiscard]] static int OpenSource(foundation::DiskFileB& file, const Source& source);
  // Checks of the static data header; `fileLength` below 0 skips the
  // comparison of the area's end with the file length.  Both reallocate
  // nothing and set the error on failure.
  [[nodiscard]] int CheckStaticHeader(const KalmorV1StaticHeader& header);
  [[nodiscard]] int CheckStaticArea(const KalmorV1StaticHeader& header, int64_t fileLength);
  // Makes the area buffer `length` bytes long (wiped and allocated anew
  // when its size differs).  0 when memory runs out.
  [[nodiscard]] int SizeStaticArea(uint32_t length);
  [[nodiscard]] int OpenFileHeader(uint8_t* sealed, uint32_t& formatOut);
  [[nodiscard]] int ReadDataStream(foundation::CacheHandle& handle);
  // Before the chunk at `buffer` is opened: unless its key is derived
  // already, derives the keys of it and of the few chunks the cache will
  // hand over after it, together.
  void PrepareChunkKeys(const uint8_t* buffer, uint32_t count);
  [[nodiscard]] int StartIntegrity();
  [[nodiscard]] int UpdateIntegrity(const uint8_t* bytes, uint32_t count);
  [[nodiscard]] int VerifyIntegrity();
  // Wipes the crypt stream with its copy of the secret and the integrity
  // state, and closes the input file.
  void EndDecryption();
  void ClearIntegrity();
  // The integrity record of the file header opened last; all zero bytes
  // when it has none.
  const KalmorV1IntegrityRecord& Integrity() const { return integrityRecord_.As<KalmorV1IntegrityRecord>(); }
  // Records error code -1 and `text` followed by `suffix` (when given).
  int Fail(const char* text, const char* suffix = nullptr);

  foundation::DiskFileB input_;
  foundation::BucketCache cache_;
  foundation::UString inputName_;
  uint64_t bytesDelivered_ = 0;
  uint64_t bytesRead_ = 0;
  uint32_t integrityPresent_ = 0;
  foundation::WipedBytes<sizeof(KalmorV1IntegrityRecord)> integrityRecord_{};
  crypto::HmacSha256Context integrityMac_;
  uint64_t storedCounted_ = 0;
  uint64_t plainCounted_ = 0;
  uint64_t headerOffset_ = 0;
  int64_t dataOffset_ = 0;
  foundation::UString storedName_;
  uint32_t allowUnencrypted_ = 0;
  foundation::CryptDataSink* sink_ = nullptr;
  int32_t errorCode_ = 0;
  foundation::UString errorText_;
  KalmorV1CryptStream cryptStream_;
  V1KeyWindow window_;
  uint32_t deriveThreads_ = 1;
  uint32_t bucketCount_ = 0;
  foundation::ByteBuffer staticArea_;
  KalmorV1UserList userList_;
  uint32_t freeOffset_ = 0;
  uint32_t blockCount_ = 0;
};

}  // namespace kalshift::v1
