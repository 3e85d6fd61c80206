// Unlocking a KalmorV2File with an RSA user's private key.
#include "v2/KalmorV2File.h"

int KalmorV2File::UnlockWithRsaKey(const char* userName, const uint8_t* pem, uint32_t pemLength,
                                   const char* passphrase) {
  (void)userName;
  (void)pem;
  (void)pemLength;
  (void)passphrase;
  unlocked_ = false;
  WipeFileKeys();
  SetError("RSA key slots are not supported by this build");
  return 0;
}
