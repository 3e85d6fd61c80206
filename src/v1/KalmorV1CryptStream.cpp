#include "v1/KalmorV1CryptStream.h"

namespace kalshift::v1 {

int KalmorV1CryptStream::SetSecret(const uint8_t* bytes, uint32_t count) {
  secret_.Clear(true);
  if (count > kV1MaxSecretLength) return 0;
  if (count == 0) return 1;
  if (bytes == nullptr || !secret_.Assign(bytes, count)) {
    secret_.Clear(true);
    return 0;
  }
  return 1;
}

int KalmorV1CryptStream::Encrypt(uint8_t* buffer, uint32_t capacity, uint32_t& length) {
  return V1EncryptBuffer(suite_, buffer, capacity, length, secret_.Data(), secret_.Length(), Scratch(), mode_,
                         iterations_);
}

int KalmorV1CryptStream::Decrypt(uint8_t* buffer, uint32_t& length) {
  return V1DecryptBuffer(suite_, buffer, length, secret_.Data(), secret_.Length(), Scratch(), mode_, iterations_);
}

void KalmorV1CryptStream::Reset() {
  scratch_.Wipe();
  secret_.Clear(true);
  suite_.Free();
}

}  // namespace kalshift::v1
