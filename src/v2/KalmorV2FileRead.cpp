// The reading side of KalmorV2File: open, unlock with a secret or a file
// key, decrypt.
#include <cstring>

#include <openssl/crypto.h>

#include "foundation/SecureZero.h"
#include "foundation/WipedBytes.h"
#include "v2/KalmorV2File.h"
#include "v2/KalmorV2Header.h"
#include "v2/KalmorV2Magic.h"
#include "v2/KeySlotArea.h"
#include "v2/V2KeySchedule.h"

using namespace kalshift::foundation;

namespace kalshift::v2 {

int KalmorV2File::Open(const char* path) {
  // A fresh start: no keys, slots or stored name of an earlier file.
  error_.Clear(false);
  WipeKeys();
  slots_.ClearList();
  storedName_.Clear(true);
  slotAreaSizeRead_ = 0;
  dataOffset_ = 0;
  if (path == nullptr) {
    SetError("Null input file name");
    return 0;
  }
  filePath_ = path;
  UString message;

  // The fixed header.
  DiskFileB file;
  if (file.Open(path, DiskFileB::kReadOnly) != DiskFileB::kNoError) {
    message << "Error opening " << filePath_;
    SetError(message);
    return 0;
  }
  if (file.Read(header_, kV2HeaderLength, 0) != DiskFileB::kNoError) {
    message << filePath_ << " is too short to be an encrypted file";
    SetError(message);
    return 0;
  }

  // Magic, format number, then the field rules together.
  KalmorV2HeaderFields fields;
  switch (CheckV2Header(header_, fields)) {
    case kV2HeaderOk:
      break;
    case kV2HeaderBadMagic:
      message << filePath_ << " is not a version " << kKalmorV2FileFormat << " encrypted file";
      SetError(message);
      return 0;
    case kV2HeaderBadFormat:
      message << "Bad file version " << fields.formatNumber << " in " << filePath_
              << ", this program reads version " << kKalmorV2FileFormat;
      SetError(message);
      return 0;
    default:
      message << "Bad or unsupported file header in " << filePath_;
      SetError(message);
      return 0;
  }

  // Key slot area and stored header MAC.
  iterationsRead_ = fields.iterations;
  recordSize_ = fields.recordSize;
  slotAreaSizeRead_ = fields.slotAreaSize;
  std::memcpy(salt_, fields.salt, sizeof salt_);
  std::memcpy(fileId_, fields.fileId, sizeof fileId_);
  if (!slotArea_.Resize(slotAreaSizeRead_, false)) {
    SetError("Out of memory");
    return 0;
  }
  if (file.Read(slotArea_.Data(), slotAreaSizeRead_, kV2HeaderLength) != DiskFileB::kNoError ||
      file.Read(headerMac_, kV2MacLength, int64_t{kV2HeaderLength} + slotAreaSizeRead_) != DiskFileB::kNoError) {
    WipeKeys();
    message << filePath_ << " is too short, the encrypted file was truncated";
    SetError(message);
    return 0;
  }
  file.Close();
  dataOffset_ = V2DataOffset(slotAreaSizeRead_);

  // The key slot list.
  if (!ParseKeySlotArea(slotArea_.Data(), slotAreaSizeRead_, slots_)) {
    WipeKeys();
    slots_.ClearList();
    message << "Bad key slot in " << filePath_;
    SetError(message);
    return 0;
  }
  return 1;
}

int KalmorV2File::UnlockWithSecret(const ByteBuffer& secret) {
  return UnlockWithSecret(secret.Data(), secret.Length());
}

int KalmorV2File::UnlockWithSecret(const uint8_t* secret, uint32_t secretLength) {
  unlocked_ = false;
  WipeFileKeys();
  const KeySlot* slot = nullptr;
  for (const auto* node = slots_.head; node != nullptr; node = node->next) {
    if (node->element.kind == PasswordOrKey) {
      slot = &node->element;
      break;
    }
  }
  if (slot == nullptr) {
    SetError("The encrypted file has no password or key slot");
    return 0;
  }
  if (secret == nullptr || secretLength < kV2MinSecretLength || secretLength > kV2MaxSecretLength) {
    SetError("Bad password or key");
    return 0;
  }
  WipedBytes<kV2KeyLength> kek;
  if (!DerivePasswordKey(secret, secretLength, salt_, iterationsRead_, kek.Data())) {
    SetError("Password key derivation (PBKDF2) failed");
    return 0;
  }
  WipedBytes<kV2KeyLength> fileKey;
  if (!AesKeyUnwrap(kek.Data(), slot->data.Data(), slot->data.Length(), fileKey.Data())) {
    SetError("Bad password or key");
    return 0;
  }
  return UnlockWithFileKey(fileKey.Data());
}

int KalmorV2File::UnlockWithFileKey(const uint8_t fileKey[kV2KeyLength]) {
  unlocked_ = false;
  records_.Stop();
  if (slotArea_.Data() == nullptr || slotArea_.Length() == 0) {
    SetError("No encrypted file header is loaded");
    return 0;
  }
  if (fileKey == nullptr) {
    SetError("Key derivation (KBKDF) failed");
    return 0;
  }
  std::memmove(fileKey_.Data(), fileKey, kV2KeyLength);
  if (!DeriveFileKeys(fileKey_.Data(), fileId_, headerMacKey_.Data(), dataKey_.Data(), dataMacKey_.Data())) {
    WipeFileKeys();
    SetError("Key derivation (KBKDF) failed");
    return 0;
  }
  WipedBytes<kV2MacLength> mac;
  if (!ComputeHeaderMac(headerMacKey_.Data(), header_, slotArea_.Data(), slotArea_.Length(), mac.Data())) {
    WipeFileKeys();
    SetError("Header MAC failed");
    return 0;
  }
  if (CRYPTO_memcmp(mac.Data(), headerMac_, kV2MacLength) != 0) {
    WipeFileKeys();
    SetError("File header authentication failed, the encrypted file header was modified");
    return 0;
  }
  unlocked_ = true;
  return 1;
}

namespace {

// Records read with one call beyond the one needed now: a file of full-size
// records is read kReadBatch records at a time.
constexpr uint32_t kReadBatch = 4;

// Bytes to read ahead of a record for the next kReadBatch - 1 records of
// record size `r`, each with its look-ahead byte, and the length field of
// the record after them.
uint32_t ReadAhead(uint32_t r) { return (kReadBatch - 1) * (r + kV2RecordSlack) + kV2RecordLengthField - 1; }

}  // namespace

int KalmorV2File::ReadRecord(KMReadWindow& window, uint64_t number, uint8_t* plain, uint32_t& plainLength,
                             bool& final) {
  plainLength = 0;
  final = false;
  const uint32_t ahead = ReadAhead(recordSize_);
  // The ciphertext length.
  if (window.Need(kV2RecordLengthField, ahead) < kV2RecordLengthField) {
    SetError("File integrity check failed, the encrypted file was truncated");
    return 0;
  }
  const uint32_t length = LoadV2U32(window.Data());
  if (length < kV2AesBlock || length % kV2AesBlock != 0 || length > recordSize_ + kV2AesBlock) {
    SetError("File integrity check failed, bad record length");
    return 0;
  }
  // The whole record and one byte more: whether it is there tells
  // whether this record is the final one.
  const uint32_t size = length + kV2RecordOverhead;
  const uint32_t got = window.Need(size + 1, ahead);
  if (got < size) {
    SetError("File integrity check failed, the encrypted file was truncated");
    return 0;
  }
  final = got == size;
  // The name record is sealed as not final, so a file that ends after it
  // is recognised here rather than by its MAC.
  if (number == 0 && final) {
    SetError("File integrity check failed, the encrypted file has no data");
    return 0;
  }
  // The MAC, before anything is decrypted.
  if (!RecordStepDone(records_.Authenticate(number, final, window.Data(), length))) return 0;
  // Only then the plain data.
  if (!RecordStepDone(records_.Decrypt(window.Data(), length, plain, plainLength))) return 0;
  window.Consume(size);
  return 1;
}

int KalmorV2File::ParseNameRecord(const uint8_t* plain, uint32_t plainLength, UString& name) {
  if (plainLength >= kV2NameRecordHead && LoadV2U32(plain) == kV2NameRecordTag) {
    const uint32_t n = LoadV2U32(plain + 4);
    if (n >= 1 && n <= kV2MaxStoredNameLength && n <= plainLength - kV2NameRecordHead &&
        name.AssignBytes(reinterpret_cast<const char*>(plain + kV2NameRecordHead), n)) {
      return 1;
    }
  }
  SetError("Invalid file name stored in encrypted file");
  return 0;
}

int KalmorV2File::Decrypt() {
  bytesDone_ = 0;
  if (!unlocked_) {
    SetError("The encrypted file is not unlocked");
    return 0;
  }
  const uint64_t serial = errorSerial_;
  UString message;
  DiskFileB file;
  if (file.Open(filePath_.Text(), DiskFileB::kReadOnly) != DiskFileB::kNoError) {
    message << "Error opening " << filePath_;
    SetError(message);
    return 0;
  }
  // A window of a few records and a buffer for one record's plain data,
  // for the whole file.
  KMReadWindow window;
  ByteBuffer plain;
  const uint32_t largest = recordSize_ + kV2RecordSlack;
  if (!window.Start(file, dataOffset_, largest + 1 + ReadAhead(recordSize_)) ||
      !plain.Resize(recordSize_ + 2 * kV2AesBlock, false)) {
    SetError("Out of memory");
    return 0;
  }
  if (!RecordStepDone(records_.Start(dataKey_.Data(), dataMacKey_.Data(), fileId_, false))) return 0;

  // The name record.
  uint32_t plainLength = 0;
  bool final = false;
  UString name;
  int ok = ReadRecord(window, 0, plain.Data(), plainLength, final) &&
           ParseNameRecord(plain.Data(), plainLength, name);
  SecureZero(plain.Data(), plainLength);

  // The data records, up to the final one.
  for (uint64_t number = 1; ok && !final; ++number) {
    ok = ReadRecord(window, number, plain.Data(), plainLength, final);
    if (ok && plainLength != 0) {
      if (sink != nullptr && !sink->Write(plain.Data(), plainLength)) {
        message << clear << "Error writing decrypted data";
        SetFallbackError(serial, message);
        ok = 0;
      } else {
        bytesDone_ += plainLength;
      }
    }
    // Each record's plain data overwrites the last one's in the same buffer,
    // which is wiped when it is released below.
  }
  records_.Stop();

  window.Release();
  file.Close();
  if (!ok) return 0;
  storedName_ = name;
  name.Clear(true);
  return 1;
}

}  // namespace kalshift::v2
