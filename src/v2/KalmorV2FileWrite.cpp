// The writing side of KalmorV2File.
#include <cstring>

#include "crypto/RandomBytes.h"
#include "foundation/Paths.h"
#include "foundation/SystemReason.h"
#include "foundation/WipedBytes.h"
#include "v2/KalmorV2File.h"
#include "v2/KalmorV2Header.h"
#include "v2/KeySlotArea.h"
#include "v2/V2KeySchedule.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace kalshift::v2 {

namespace {

// Sealed records collected for one write call.
constexpr uint32_t kWriteBatch = 4;

}  // namespace

int KalmorV2File::BeginEncryption(const ByteBuffer& secret, const UString& storedName, const char* outputPath) {
  return BeginEncryption(secret.Data(), secret.Length(), storedName.Text(), storedName.Length(), outputPath);
}

int KalmorV2File::CheckNewFile(const ByteBuffer& secret, const UString& storedName, const char* outputPath) {
  return CheckNewFile(secret.Data(), secret.Length(), storedName.Text(), storedName.Length(), outputPath);
}

// Checks the arguments and the iterations and slotAreaSize settings, stopping at the first bad
// one. It changes nothing but the error state, so it can be called ahead of BeginEncryption, which
// runs the same checks again.
int KalmorV2File::CheckNewFile(const uint8_t* secret, uint32_t secretLength, const char* storedName,
                               uint32_t storedNameLength, const char* outputPath) {
  error_.Clear(false);
  if (storedName == nullptr || storedNameLength == 0 || outputPath == nullptr || outputPath[0] == '\0') {
    SetError("Null file name");
    return 0;
  }
  UString message;
  if (secret == nullptr || secretLength < kV2MinSecretLength || secretLength > kV2MaxSecretLength) {
    message << "The password or key must be " << kV2MinSecretLength << " to " << kV2MaxSecretLength << " bytes";
    SetError(message);
    return 0;
  }
  if (iterations < kV2MinIterations || iterations > kV2MaxIterations) {
    message << "Key iterations must be " << kV2MinIterations << " to " << kV2MaxIterations;
    SetError(message);
    return 0;
  }
  if (slotAreaSize < kV2MinSlotAreaSize || slotAreaSize > kV2MaxSlotAreaSize) {
    message << "The key slot area must be " << kV2MinSlotAreaSize << " to " << kV2MaxSlotAreaSize << " bytes";
    SetError(message);
    return 0;
  }
  // ParseNameRecord refuses longer names by the same limit, so a file written with one could not
  // be decrypted.
  if (storedNameLength > kV2MaxStoredNameLength) {
    message << "File name longer than " << kV2MaxStoredNameLength
            << " bytes, use a shorter path or --decrypted-outfile";
    SetError(message);
    return 0;
  }
  return 1;
}

// Makes new random keys, builds the header and its single slot, then writes the header to a
// temporary file and seals the name as record 0. On success the object is ready for WriteData
// calls and one FinishEncryption; on failure the guard below aborts everything.
int KalmorV2File::BeginEncryption(const uint8_t* secret, uint32_t secretLength, const char* storedName,
                                  uint32_t storedNameLength, const char* outputPath) {
  // A file begun earlier is given up.
  AbortEncryption();
  error_.Clear(false);
  bytesDone_ = 0;
  slots_.ClearList();
  outputPath_.Clear(false);
  // Whatever this call has made when it fails, keys, buffers and the
  // temporary file, goes with it.
  struct AbandonUnlessDismissed {
    KalmorV2File& file;
    bool dismissed = false;
    ~AbandonUnlessDismissed() {
      if (!dismissed) file.AbortEncryption();
    }
  } abandon{*this};

  if (!CheckNewFile(secret, secretLength, storedName, storedNameLength, outputPath)) return 0;
  outputPath_ = outputPath;
  UString message;

  // Salt, file identifier and file key.
  if (!RandomBytes(salt_, sizeof salt_, false) || !RandomBytes(fileId_, sizeof fileId_, false) ||
      !RandomBytes(fileKey_.Data(), fileKey_.Size(), true)) {
    SetError("Random number generator failed");
    return 0;
  }

  // The password-or-key slot: the file key wrapped under the PBKDF2 key.
  uint8_t wrapped[kV2WrappedKeyLength];
  {
    // The wrapping key lives only in this block; afterwards the wrapped copy in the slot is the
    // way back to the file key.
    WipedBytes<kV2KeyLength> kek;
    if (!DerivePasswordKey(secret, secretLength, salt_, iterations, kek.Data())) {
      SetError("Password key derivation (PBKDF2) failed");
      return 0;
    }
    const int wrappedOk = AesKeyWrap(kek.Data(), fileKey_.Data(), wrapped);
    if (!wrappedOk) {
      SetError("AES key wrap failed");
      return 0;
    }
  }

  // This must come before WriteHeader, which needs the header MAC key, and before records_.Start,
  // which needs the two data keys.
  if (!DeriveFileKeys(fileKey_.Data(), fileId_, headerMacKey_.Data(), dataKey_.Data(), dataMacKey_.Data())) {
    SetError("Key derivation (KBKDF) failed");
    return 0;
  }

  // A new file has one slot, the password-or-key slot.
  KeySlot slot;
  if (!slot.Set(PasswordOrKey, nullptr, 0, wrapped, sizeof wrapped) || slots_.Add(slot) == nullptr) {
    SetError("Out of memory");
    return 0;
  }

  // The fields that Open fills from a file are set here from the settings, because WriteHeader and
  // the record code read those and not the settings.
  BuildV2Header(header_, iterations, slotAreaSize, salt_, fileId_);
  iterationsRead_ = iterations;
  recordSize_ = kV2RecordSize;
  slotAreaSizeRead_ = slotAreaSize;

  TemporaryFile::Result created = temp_.Reserve(outputPath_.Text(), "kalmor");
  if (created == TemporaryFile::kDone) created = temp_.Create();
  switch (created) {
    case TemporaryFile::kDone:
      break;
    case TemporaryFile::kNoRandomBytes:
      SetError("Random number generator failed");
      return 0;
    default:
      message << clear << "Error creating " << temp_.Path();
      AppendSystemReason(message, temp_.SystemError());
      SetError(message);
      return 0;
  }

  // Taken before the first write and handed to SetFallbackError together with the general message
  // if a step below fails.
  const uint64_t serial = errorSerial_;
  int ok = WriteHeader(temp_.File());
  if (ok) {
    // While encrypting, bytesDone_ counts bytes of the encrypted file, header and record overhead
    // included; Decrypt counts plain bytes in the same field.
    bytesDone_ = V2DataOffset(slotAreaSize);
    sealed_ = 0;
    recordOpen_ = recordFull_ = false;
    if (!sealBuffer_.Resize(kWriteBatch * (recordSize_ + kV2RecordSlack), false)) {
      SetError("Out of memory");
      ok = 0;
    }
  }
  if (ok) ok = RecordStepDone(records_.Start(dataKey_.Data(), dataMacKey_.Data(), fileId_, true));
  if (ok) ok = WriteNameRecord(storedName, storedNameLength);
  if (!ok) {
    UString fallback;
    fallback << "Error writing " << outputPath_;
    SetFallbackError(serial, fallback);
    return 0;
  }
  // From here on the temporary file and keys must outlive this call, so the guard is disarmed as
  // the very last step.
  abandon.dismissed = true;
  return 1;
}

// Used for new files and, through CopyWithNewKeySlots, for rewritten ones. It packs slots_ into a
// fresh area and replaces headerMac_ with the MAC over header and area, so a caller that may back
// out has to save the old MAC first. slotArea_ itself is not touched.
int KalmorV2File::WriteHeader(DiskFileB& file) {
  const uint32_t size = slotAreaSizeRead_;
  ByteBuffer area;
  if (!area.Resize(size, false)) {
    SetError("Out of memory");
    return 0;
  }
  if (!BuildKeySlotArea(slots_, area.Data(), size)) {
    SetError(kNoSlotSpaceMessage);
    return 0;
  }
  if (!ComputeHeaderMac(headerMacKey_.Data(), header_, area.Data(), size, headerMac_)) {
    SetError("Header MAC failed");
    return 0;
  }
  if (file.Write(header_, kV2HeaderLength, 0) != DiskFileB::kNoError ||
      file.Write(area.Data(), size, kV2HeaderLength) != DiskFileB::kNoError ||
      file.Write(headerMac_, kV2MacLength, int64_t{kV2HeaderLength} + size) != DiskFileB::kNoError) {
    UString message;
    message << "Error writing the file header to " << outputPath_;
    AppendSystemReason(message, file.SystemError());
    SetError(message);
    return 0;
  }
  // The file now ends at V2DataOffset(size); the records follow from there,
  // each written where the last one ended.
  return 1;
}

int KalmorV2File::OpenDataRecord() {
  // A record's final size is not known yet, so room for the largest one is required. The buffer
  // holds kWriteBatch records of full size, or more when they are short.
  if (sealBuffer_.Length() - sealed_ < recordSize_ + kV2RecordSlack && !FlushRecords()) return 0;
  if (!RecordStepDone(records_.BeginRecord(sealBuffer_.Data() + sealed_))) return 0;
  recordOpen_ = true;
  recordFull_ = false;
  recordPlain_ = 0;
  recordCipher_ = 0;
  return 1;
}

// Completes the open record with its number and final flag and leaves it in sealBuffer_;
// FlushRecords does the writing. A full record has already had its last cipher block added by
// AppendData, so EndRecord is skipped for it.
int KalmorV2File::CloseDataRecord(bool final) {
  uint8_t* record = sealBuffer_.Data() + sealed_;
  if (!recordFull_) {
    uint32_t tail = 0;
    if (!RecordStepDone(records_.EndRecord(record, recordCipher_, tail))) return 0;
    recordCipher_ += tail;
  }
  // CBC padding adds 1 to 16 bytes, so the ciphertext is always longer than the plain data: 0
  // bytes give 16, 20 give 32 and 32 give 48. ReadRecord rejects lengths that break the block
  // rule.
  if (recordCipher_ != (recordPlain_ / kV2AesBlock + 1) * kV2AesBlock) {
    SetError("AES-256-CBC encryption failed");
    return 0;
  }
  if (!RecordStepDone(records_.FinishRecord(nextRecord_, final, record, recordCipher_))) return 0;
  ++nextRecord_;
  recordOpen_ = recordFull_ = false;
  sealed_ += recordCipher_ + kV2RecordOverhead;
  bytesDone_ += recordCipher_ + kV2RecordOverhead;
  return 1;
}

int KalmorV2File::FlushRecords() {
  if (sealed_ == 0) return 1;
  const uint32_t count = sealed_;
  // Reset before the write, so a failed batch is not written a second time; the write has no
  // offset and continues where the last one ended.
  sealed_ = 0;
  if (temp_.File().Write(sealBuffer_.Data(), count) != DiskFileB::kNoError) {
    UString message;
    message << "Error writing to " << outputPath_;
    AppendSystemReason(message, temp_.File().SystemError());
    SetError(message);
    return 0;
  }
  return 1;
}

// The plain data is the tag, the name length at offset 4, then the name bytes without a
// terminator, which is the layout ParseNameRecord reads.
int KalmorV2File::WriteNameRecord(const char* storedName, uint32_t storedNameLength) {
  ByteBuffer plain;
  const uint32_t length = kV2NameRecordHead + storedNameLength;
  if (!plain.Resize(length, false)) {
    SetError("Out of memory");
    return 0;
  }
  StoreV2U32(plain.Data(), kV2NameRecordTag);
  StoreV2U32(plain.Data() + 4, storedNameLength);
  std::memcpy(plain.Data() + kV2NameRecordHead, storedName, storedNameLength);
  // Record 0, built as a data record is; the name is shorter than a record.
  nextRecord_ = 0;
  // Sealed as not final even when no data follows, since ReadRecord refuses a file that ends with
  // record 0. Closing it here makes the first data start in record 1.
  return AppendData(plain.Data(), length) && CloseDataRecord(false);
}

int KalmorV2File::WriteData(const uint8_t* data, uint32_t length) {
  if (!Writing()) {
    SetError("Encryption was not started");
    return 0;
  }
  // A null pointer is accepted with length 0; AppendData then does nothing and opens no record.
  if (length != 0 && data == nullptr) {
    SetError("Null data pointer");
    return 0;
  }
  // A step that fails part-way leaves records unwritten or half-built: the
  // file is abandoned at once, so that no later call can finish it.
  if (!AppendData(data, length)) {
    AbortEncryption();
    return 0;
  }
  return 1;
}

// Splits the data into records of r plain bytes and encrypts it straight into sealBuffer_. A
// partly filled record stays open between calls, so the sizes of the caller's pieces do not affect
// where records end.
int KalmorV2File::AppendData(const uint8_t* data, uint32_t length) {
  const uint32_t r = recordSize_;
  while (length > 0) {
    // A full record becomes a non-final one only now that more data has
    // arrived, so that the last data always ends up in the final record.
    if (recordFull_ && !CloseDataRecord(false)) return 0;
    if (!recordOpen_ && !OpenDataRecord()) return 0;
    // With r at 1024, 1000 bytes held and 50 arriving, this takes 24 and fills the record; the
    // next pass closes it and puts the other 26 in a new one.
    const uint32_t take = length < r - recordPlain_ ? length : r - recordPlain_;
    uint32_t produced = 0;
    if (!RecordStepDone(
            records_.Feed(data, take, sealBuffer_.Data() + sealed_, recordCipher_, produced))) {
      return 0;
    }
    recordCipher_ += produced;
    recordPlain_ += take;
    data += take;
    length -= take;
    // The record is padded now but kept open, because whether it is final is still unknown. If no
    // more data comes, FinishEncryption closes it as the final one.
    if (recordPlain_ == r) {
      uint32_t tail = 0;
      if (!RecordStepDone(records_.EndRecord(sealBuffer_.Data() + sealed_, recordCipher_, tail))) return 0;
      recordCipher_ += tail;
      recordFull_ = true;
    }
  }
  return 1;
}

// Seals the last record and moves the temporary file to the output name. The object's keys are
// gone afterwards whatever the result, so another file needs a new BeginEncryption.
int KalmorV2File::FinishEncryption() {
  if (!Writing()) {
    SetError("Encryption was not started");
    return 0;
  }
  const uint64_t serial = errorSerial_;

  // The final record (empty when no data came), then the file flushed to
  // disk and closed.
  int ok = (recordOpen_ || OpenDataRecord()) && CloseDataRecord(true) && FlushRecords();
  sealBuffer_.Release();
  sealed_ = 0;
  recordOpen_ = recordFull_ = false;
  records_.Stop();
  int systemError = 0;
  // This runs even after a failed record step, so the file gets closed. A failed Flush skips the
  // Close in the condition, hence the second Close below, made after the system error has been
  // read.
  if (temp_.File().Flush() != DiskFileB::kNoError || temp_.File().Close() != DiskFileB::kNoError) {
    systemError = temp_.File().SystemError();
    (void)temp_.File().Close();
    ok = 0;
  }

  // The output name is taken only once all data is flushed and the file closed, so a failure
  // before this point leaves an existing output file untouched.
  if (ok && !temp_.Commit(replaceOutput)) {
    UString message;
    if (temp_.LastCommitFailure() == TemporaryFile::kTargetExists) {
      message << "Output file " << outputPath_ << " exists, use -o to overwrite";
    } else {
      message << "Error renaming " << temp_.Path() << " to " << outputPath_;
      AppendSystemReason(message, temp_.SystemError());
    }
    SetError(message);
    ok = 0;
  }
  if (!ok) {
    UString fallback;
    fallback << "Error writing " << outputPath_;
    SetFallbackError(serial, AppendSystemReason(fallback, systemError));
  }
  // A failed file leaves nothing behind; keys go either way.
  temp_.Discard();
  WipeKeys();
  return ok;
}

// Gives up the file in progress and wipes the keys. BeginEncryption calls it before anything has
// been started, so it has to work on an idle object too.
void KalmorV2File::AbortEncryption() {
  sealBuffer_.Release();
  sealed_ = 0;
  recordOpen_ = recordFull_ = false;
  temp_.Discard();
  WipeKeys();
}

}  // namespace kalshift::v2
