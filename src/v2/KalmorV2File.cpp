#include "v2/KalmorV2File.h"

#include <openssl/crypto.h>

KalmorV2File::~KalmorV2File() {
  AbortEncryption();
  WipeKeys();
  OPENSSL_cleanse(header_, sizeof header_);
  OPENSSL_cleanse(headerMac_, sizeof headerMac_);
  OPENSSL_cleanse(salt_, sizeof salt_);
  OPENSSL_cleanse(fileId_, sizeof fileId_);
  storedName_.Clear(true);
}

void KalmorV2File::SetError(const UString& message) {
  error_ = message;
  ++errorSerial_;
}

void KalmorV2File::SetError(const char* message) {
  error_ << clear << message;
  ++errorSerial_;
}

void KalmorV2File::SetFallbackError(uint64_t serial, const UString& message) {
  if (serial == errorSerial_) SetError(message);
}

void KalmorV2File::WipeFileKeys() {
  OPENSSL_cleanse(fileKey_, sizeof fileKey_);
  OPENSSL_cleanse(headerMacKey_, sizeof headerMacKey_);
  OPENSSL_cleanse(dataKey_, sizeof dataKey_);
  OPENSSL_cleanse(dataMacKey_, sizeof dataMacKey_);
}

void KalmorV2File::WipeKeys() {
  WipeFileKeys();
  records_.Stop();
  slotArea_.Release();
  unlocked_ = false;
}

int KalmorV2File::RecordStepDone(KMRecordCipher::Result result) {
  switch (result) {
    case KMRecordCipher::kOk:
      return 1;
    case KMRecordCipher::kRandomFailed:
      SetError("Random number generator failed");
      return 0;
    case KMRecordCipher::kMacFailed:
      SetError("Record MAC failed");
      return 0;
    case KMRecordCipher::kMacMismatch:
      SetError("File integrity check failed, the encrypted file was modified, truncated or is incomplete");
      return 0;
    default:
      SetError(records_.Encrypting() ? "AES-256-CBC encryption failed" : "AES-256-CBC decryption failed");
      return 0;
  }
}
