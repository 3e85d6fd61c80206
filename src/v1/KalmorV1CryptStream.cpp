/*
 * Holds the secret, mode and iterations for a run of buffers and passes them to the buffer
 * functions, together with reusable scratch memory. SetSecret comes first; keys may then be
 * prepared or taken from a window before Decrypt, which is given them and works in place.
 */
#include "v1/KalmorV1CryptStream.h"

namespace kalshift::v1 {

// Keys prepared for the old secret go first, as they would not fit the new one. Count 0 is valid
// and leaves the secret empty.
int KalmorV1CryptStream::SetSecret(const uint8_t* bytes, uint32_t count) {
  prepared_.Wipe();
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
  return V1DecryptBuffer(suite_, buffer, length, secret_.Data(), secret_.Length(), Scratch(), mode_, iterations_,
                         &prepared_);
}

bool KalmorV1CryptStream::NeedsKey(const uint8_t* buffer, uint32_t length) const {
  // The length test must precede the lookup, which reads past the marker.
  return mode_ != 0 && V1PreparedKeys::ReachesDerivation(buffer, length) &&
         !prepared_.Holds(buffer + kV1MarkerLength, iterations_);
}

void KalmorV1CryptStream::PrepareKeys(const uint8_t* const* buffers, const uint32_t* lengths, uint32_t count) {
  prepared_.Prepare(suite_, secret_.Data(), secret_.Length(), buffers, lengths, count, iterations_);
}

bool KalmorV1CryptStream::TakeKey(V1KeyWindow& window, const uint8_t* buffer, uint32_t length) {
  if (!NeedsKey(buffer, length)) return true;
  return window.Take(suite_, buffer + kV1MarkerLength, prepared_);
}

void KalmorV1CryptStream::Reset() {
  scratch_.Wipe();
  prepared_.Wipe();
  secret_.Clear(true);
  suite_.Free();
}

}  // namespace kalshift::v1
