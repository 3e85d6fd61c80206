// KalmorCache: construction, the decryption as a whole and the reading of
// the headers.  The data stream and the integrity MAC are in
// KalmorCacheStream.cpp, the user list in KalmorV1UserList.cpp.

#include "v1/KalmorCache.h"

#include <cstring>

#include "foundation/SystemReason.h"
#include "v1/ErrorNames.h"
#include "v1/V1CryptBuffer.h"
#include "v1/V1DeriveKeyLanes.h"
#include "v1/V1FormatNumber.h"
#include "v1/V1RandomBytes.h"

using namespace kalshift::foundation;

namespace kalshift::v1 {

// A constructor cannot return failure, so a cache without buckets is reported later, by
// ReadHeaders. A negative count is kept as 0 in bucketCount_, because a plain cast would turn -1
// into 4294967295.
KalmorCache::KalmorCache(int bucketCount, uint32_t staticAreaSize)
    : cache_(bucketCount), bucketCount_(bucketCount > 0 ? static_cast<uint32_t>(bucketCount) : 0) {
  writeReady = 1;
  readReady = 1;
  // A failed allocation is ignored here, since SizeStaticArea allocates the area again once a
  // file's real area length is known.
  if (staticAreaSize != 0 && staticArea_.Resize(staticAreaSize, false)) {
    // Filler of a fresh static area; what the bytes are does not matter.
    (void)V1RandomBytes(staticArea_.Data(), staticAreaSize);
  }
  cache_.Connect(this);
}

KalmorCache::~KalmorCache() {
  // Nothing may reach Write while the members go away: no flush.
  writeReady = 0;
  // Members declared after cache_, such as errorText_ and cryptStream_, are destroyed before it,
  // so the cache has to let go of this device while they still exist.
  cache_.Disconnect();
  EndDecryption();
  staticArea_.Release();
}

// Returns 0 so that a caller can record the error and leave in one statement. It replaces the code
// and text recorded before, so call it before appending details.
int KalmorCache::Fail(const char* text, const char* suffix) {
  errorCode_ = -1;
  errorText_ << clear << text;
  if (suffix != nullptr) errorText_ << suffix;
  return 0;
}

// The sink is borrowed for this one call: sink_ is set around Decrypt and cleared on success and
// failure alike, so no pointer to the caller's object stays behind.
int KalmorCache::DecryptToSink(const Source& source, const uint8_t* secret, uint32_t secretLength,
                               uint32_t& formatOut, CryptDataSink* sink) {
  if (sink == nullptr) return Fail("No data sink");
  sink_ = sink;
  const int result = Decrypt(source, secret, secretLength, formatOut);
  sink_ = nullptr;
  return result;
}

int KalmorCache::Decrypt(const Source& source, const uint8_t* secret, uint32_t secretLength, uint32_t& formatOut) {
  inputName_.Clear(false);
  int ok = ReadHeaders(source, secret, secretLength, formatOut);
  // Mode can be judged only now, because OpenFileHeader has just replaced it with the file's own
  // value.
  if (ok && Mode == 0 && !allowUnencrypted_) {
    ok = Fail("File data is not encrypted (mode 0), use --allow-unencrypted to decrypt it");
  }
  // The MAC must be keyed before the first chunk is read, since Write feeds it as soon as the
  // cache hands a chunk back.
  if (ok && integrityPresent_ && !StartIntegrity()) ok = 0;
  // Mode 0 has no chunk keys to derive. With deriveThreads_ at 4, three helpers start and this
  // thread is the fourth.
  if (ok && Mode != 0 && deriveThreads_ > 1) {
    // Without it (no memory) the chunks are derived the one-thread way.
    (void)window_.Start(cryptStream_.Secret(), cryptStream_.SecretLength(), Iterations, deriveThreads_ - 1,
                        bucketCount_, V1DefaultDeriveEngine());
  }
  if (ok) {
    CacheHandle handle(cache_, kOutputSink, kInputStream);
    // Success here does not mean that all chunks were opened: with 1024 buckets, a file of 10
    // chunks has them all still in the cache. The MAC and its byte counts are therefore complete
    // only after the flush.
    const int streamed = ReadDataStream(handle);
    // A chunk that fails at the flush records its own error and message.
    (void)cache_.Flush();
    if (streamed && errorCode_ == 0 && integrityPresent_) (void)VerifyIntegrity();  // records its error
    // Write returns nothing and VerifyIntegrity's result is dropped, so errorCode_ alone tells
    // whether the stream succeeded.
    ok = errorCode_ == 0 ? 1 : 0;
  }
  EndDecryption();
  if (ok) return 1;
  if (errorCode_ == 0) errorCode_ = -1;
  if (errorText_.IsEmpty()) errorText_ << clear << "Error decrypting " << inputName_;
  return 0;
}

// Runs after each decryption, even one that failed before a file was opened, and again from the
// destructor. The window stops first because it was started with the pointer to the secret that
// Reset wipes. The error text is kept for the caller.
void KalmorCache::EndDecryption() {
  window_.Stop();
  cryptStream_.Reset();
  ClearIntegrity();
  input_.Close();
}

void KalmorCache::ClearIntegrity() {
  integrityMac_.Free();
  integrityRecord_.Wipe();
}

// Reads in file order: static header, static area, sealed file header. It leaves the file
// positioned at the first data chunk, where ReadDataStream reads on without a seek, so a read
// added after the last one here would shift the stream.
int KalmorCache::ReadHeaders(const Source& source, const uint8_t* secret, uint32_t secretLength,
                             uint32_t& formatOut) {
  const char* path = source.path;
  // Every decryption starts without the error of an earlier one: Write
  // does nothing while an error is recorded.
  errorCode_ = 0;
  errorText_.Clear(false);
  bytesDelivered_ = 0;
  bytesRead_ = 0;
  storedCounted_ = 0;
  plainCounted_ = 0;
  integrityPresent_ = 0;
  storedName_.Clear(true);
  ClearIntegrity();

  if (cache_.BucketCount() == 0) return Fail("No cache buffers available");
  // A null secret counts as an empty one whatever length came with it, and SetSecret accepts
  // length 0.
  if (secret == nullptr) secretLength = 0;
  if (secretLength > kV1MaxSecretLength) {
    errorCode_ = -1;
    errorText_ << clear << "Secret is longer than " << kV1MaxSecretLength << " bytes";
    return 0;
  }
  // The path is checked for null only later, in OpenInput; Fail leaves out a null suffix.
  if (!cryptStream_.SetSecret(secret, secretLength)) return Fail("Error decrypting ", path);

  if (!OpenInput(source)) return 0;

  KalmorV1StaticHeader staticHeader;
  if (input_.Read(&staticHeader, sizeof staticHeader, 0) != DiskFileB::kNoError) {
    return Fail("Error reading static data area header");
  }
  // Both checks must pass before the offset and length are used, as they decide an allocation and
  // a seek.
  if (!CheckStaticHeader(staticHeader) || !CheckStaticArea(staticHeader, input_.FileLength())) return 0;
  const uint32_t areaOffset = staticHeader.areaOffset;
  const uint32_t areaLength = staticHeader.areaLength;
  if (!SizeStaticArea(areaLength)) return Fail("Error reading file static data area");
  if (input_.Seek(areaOffset, 0) != DiskFileB::kNoError) return Fail("File seek Error reading file static data area");
  if (input_.Read(staticArea_.Data(), areaLength, -1) != DiskFileB::kNoError) {
    return Fail("Error reading file static data area");
  }

  // The sealed file header follows the area directly, and the data stream follows that header.
  headerOffset_ = uint64_t{areaOffset} + areaLength;

  WipedBytes<kV1SealedHeaderSize> header;
  if (input_.Read(header.Data(), header.Size(), -1) != DiskFileB::kNoError) return Fail("Error reading file header");
  dataOffset_ = static_cast<int64_t>(headerOffset_ + kV1SealedHeaderSize);
  return OpenFileHeader(header.Data(), formatOut);
}

// A held file takes precedence and its path is not opened.
int KalmorCache::OpenSource(DiskFileB& file, const Source& source) {
  return source.held != nullptr ? file.OpenHeld(*source.held) : file.Open(source.path, DiskFileB::kReadOnly);
}

int KalmorCache::OpenInput(const Source& source) {
  const char* path = source.path;
  if (path == nullptr) return Fail("Null input file name");
  if (OpenSource(input_, source) != DiskFileB::kNoError) {
    // Fail comes first because it clears the text; the system's reason is then appended to it.
    Fail("Error opening ", path);
    AppendSystemReason(errorText_, input_.SystemError());
    return 0;
  }
  inputName_ = path;
  // Only a length of exactly 0 is refused here; a negative one goes on, and CheckStaticArea then
  // skips its end-of-file comparison.
  if (input_.FileLength() == 0) {
    input_.Close();
    return Fail("Zero file length ", path);
  }
  return 1;
}

int KalmorCache::CheckStaticHeader(const KalmorV1StaticHeader& header) {
  if (header.version != kV1StaticVersion) return Fail("Bad static data header version");
  // A bad end checkword is reported with the text of the start checkword.
  if (header.startCheckword != kV1StartCheckword || header.endCheckword != kV1EndCheckword) {
    return Fail("Bad static data header start checkword");
  }
  return 1;
}

// The end is summed in 64 bits so that it cannot wrap. An area ending exactly at the end of the
// file passes, and the read of the file header then fails.
int KalmorCache::CheckStaticArea(const KalmorV1StaticHeader& header, int64_t fileLength) {
  const uint32_t length = header.areaLength;
  const uint32_t offset = header.areaOffset;
  if (length < kV1MinAreaLength || length > kV1MaxAreaLength || offset < kV1MinAreaOffset ||
      offset > kV1MaxAreaOffset ||
      (fileLength >= 0 && static_cast<int64_t>(offset) + static_cast<int64_t>(length) > fileLength)) {
    return Fail("Invalid static data area header");
  }
  return 1;
}

// A buffer of the right size is reused with its old bytes, so the caller must overwrite the whole
// area.
int KalmorCache::SizeStaticArea(uint32_t length) {
  if (staticArea_.Data() != nullptr && staticArea_.Length() == length) return 1;
  staticArea_.Release();
  return staticArea_.Resize(length, false);
}

// Opens the header in place: `sealed` holds plain bytes afterwards, and the caller's buffer must
// have kV1SealedHeaderSize bytes. A wrong secret normally shows up here, before any chunk is read.
int KalmorCache::OpenFileHeader(uint8_t* sealed, uint32_t& formatOut) {
  // The header is sealed in every file, also where the data is not, so it
  // is opened as encrypted whatever Mode holds.
  uint32_t length = kV1SealedHeaderSize;
  V1LocalScratch scratch;
  const int code = V1DecryptBuffer(cryptStream_.Suite(), sealed, length, cryptStream_.Secret(),
                                   cryptStream_.SecretLength(), scratch.Areas(), static_cast<int32_t>(kV1DefaultMode),
                                   Iterations);
  // Wiped before the result is looked at, so the failure path leaves no key material in it either.
  scratch.Wipe();
  if (code != 0) {
    errorCode_ = -1;
    errorText_ << clear << "Decrypt file header error " << " " << AesErrorName(code);
    return 0;
  }
  // V1DecryptBuffer has changed `length` from the sealed size to the plain size.
  if (length != kV1PlainHeaderSize) return Fail("Invalid file header");

  WipedBytes<sizeof(KalmorV1FileHeader)> recordBytes;
  std::memcpy(recordBytes.Data(), sealed, recordBytes.Size());
  const KalmorV1FileHeader& record = recordBytes.As<KalmorV1FileHeader>();

  if (record.checkword != kV1FileCheckword) return Fail("Corrupt file bad checkword");
  const uint32_t format = record.fileFormat;
  if (format != static_cast<uint32_t>(kKalmorV1Format2023102) &&
      format != static_cast<uint32_t>(kKalmorV1Format2023103)) {
    formatOut = 0;
    return Fail("Bad file version");
  }
  // A failure before the version check leaves the caller's `formatOut` untouched.
  formatOut = format;
  const uint32_t nameLength = record.nameLength;
  // Checked before the name is copied, so the length cannot run past the stored name field.
  if (nameLength > kV1MaxStoredNameLength) return Fail("Invalid file header");
  if (nameLength != 0) storedName_.Assign(reinterpret_cast<const char*>(record.storedName), nameLength);

  std::memcpy(integrityRecord_.Data(), sealed + kV1IntegrityOffset, integrityRecord_.Size());
  if (HasV1IntegrityMagic(Integrity())) {
    integrityPresent_ = 1;
    const int64_t fileLength = input_.FileLength();
    // The first comparison keeps a negative difference from becoming a huge unsigned number. With
    // data starting at 20000 in a file of 50000 bytes, the record must state 30000.
    if (fileLength < dataOffset_ ||
        static_cast<uint64_t>(fileLength - dataOffset_) != static_cast<uint64_t>(Integrity().storedDataLength)) {
      return Fail("File integrity check failed, the encrypted file was truncated or extended");
    }
  } else {
    integrityRecord_.Wipe();
  }
  // Set last, so a header refused above leaves the previous Mode in place.
  Mode = record.mode;
  return 1;
}

}  // namespace kalshift::v1
