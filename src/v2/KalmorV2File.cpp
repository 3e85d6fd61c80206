/*
 * Stores error texts and clears key material for both the writer and the reader. Each stored
 * message also raises a serial, which lets a general fallback text give way to a more exact one.
 */
#include "v2/KalmorV2File.h"

#include "foundation/SecureZero.h"

using namespace kalshift::foundation;

namespace kalshift::v2 {

KalmorV2File::~KalmorV2File() {
  AbortEncryption();
  WipeKeys();
  SecureZero(header_, sizeof header_);
  SecureZero(headerMac_, sizeof headerMac_);
  SecureZero(salt_, sizeof salt_);
  SecureZero(fileId_, sizeof fileId_);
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

// With serial 4 noted before a step, a message stored inside the step makes it 5, and the fallback
// is dropped.
void KalmorV2File::SetFallbackError(uint64_t serial, const UString& message) {
  if (serial == errorSerial_) SetError(message);
}

void KalmorV2File::WipeFileKeys() {
  fileKey_.Wipe();
  headerMacKey_.Wipe();
  dataKey_.Wipe();
  dataMacKey_.Wipe();
}

void KalmorV2File::WipeKeys() {
  WipeFileKeys();
  // The cipher and MAC contexts hold key state of their own, so wiping the key fields alone would
  // not be enough.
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
      // Stop does not reset the direction, so the text also fits a failed Start, which leaves no
      // context behind.
      SetError(records_.Encrypting() ? "AES-256-CBC encryption failed" : "AES-256-CBC decryption failed");
      return 0;
  }
}

}  // namespace kalshift::v2
