#include "v1/KalmorV1CryptStream.h"

#include <openssl/crypto.h>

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

V1CryptScratch KalmorV1CryptStream::Scratch() {
  return {salt_, sizeof salt_, reserved_, sizeof reserved_, mac_, sizeof mac_, key_, sizeof key_, iv_, sizeof iv_};
}

int KalmorV1CryptStream::Encrypt(uint8_t* buffer, uint32_t capacity, uint32_t& length) {
  return V1EncryptBuffer(suite_, buffer, capacity, length, secret_.Data(), secret_.Length(), Scratch(), mode_,
                         iterations_);
}

int KalmorV1CryptStream::Decrypt(uint8_t* buffer, uint32_t& length) {
  return V1DecryptBuffer(suite_, buffer, length, secret_.Data(), secret_.Length(), Scratch(), mode_, iterations_);
}

void KalmorV1CryptStream::Reset() {
  OPENSSL_cleanse(workBuffer_, sizeof workBuffer_);
  workLength_ = 0;
  OPENSSL_cleanse(salt_, sizeof salt_);
  OPENSSL_cleanse(reserved_, sizeof reserved_);
  OPENSSL_cleanse(mac_, sizeof mac_);
  OPENSSL_cleanse(iv_, sizeof iv_);
  OPENSSL_cleanse(key_, sizeof key_);
  secret_.Clear(true);
  suite_.Free();
}
