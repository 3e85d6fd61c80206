/*
 * Keeps a small table of derived keys and IVs, where entry i of salts_, keys_, ivs_ and held_
 * belongs together. Prepare fills it from a group of buffers, or Hold puts in one key derived
 * elsewhere, and both wipe the table first. Take finds an entry by salt and iteration count,
 * copies it out and clears it, so each entry serves one opening.
 */
#include "v1/V1PreparedKeys.h"

#include <cstring>

#include "foundation/SecureZero.h"
#include "v1/V1DeriveKeyLanes.h"
#include "v1/V1Errors.h"

using namespace kalshift::foundation;

namespace kalshift::v1 {

// The length test comes before the marker bytes are read. A marker of 0, 0, 0, 1 passes; only four
// zero bytes are refused.
bool V1PreparedKeys::ReachesDerivation(const uint8_t* buffer, uint32_t length) {
  return buffer != nullptr && length >= kV1MinCryptBufferLength &&
         (length - kV1CryptOverhead) % kV1AesBlockLength == 0 && (buffer[0] | buffer[1] | buffer[2] | buffer[3]) != 0;
}

void V1PreparedKeys::Prepare(V1CipherSuite& suite, const uint8_t* secret, uint32_t secretLength,
                             const uint8_t* const* buffers, const uint32_t* lengths, uint32_t count,
                             uint32_t iterations) {
  Wipe();
  iterations_ = iterations;
  V1DeriveJob jobs[kCapacity];
  uint32_t slots = 0;
  for (uint32_t i = 0; i < count && i < kCapacity; ++i) {
    if (!ReachesDerivation(buffers[i], lengths[i])) continue;
    std::memcpy(salts_.Data() + kV1SaltLength * slots, buffers[i] + kV1MarkerLength, kV1SaltLength);
    jobs[slots] = V1ChunkDeriveJob(secret, secretLength, salts_.Data() + kV1SaltLength * slots,
                                   keys_.Data() + kV1AesKeyLength * slots, ivs_.Data() + kV1IvLength * slots);
    // Entries are packed: if buffers 0 and 2 pass and buffer 1 does not, they use entries 0 and 1.
    ++slots;
  }
  (void)V1DeriveKeyLanes(suite, jobs, slots, iterations);  // each job keeps its own code
  for (uint32_t i = 0; i < slots; ++i) held_[i] = jobs[i].code == AES_NO_ERROR;
}

int V1PreparedKeys::Find(const uint8_t* salt, uint32_t iterations) const {
  // The counts are compared as given, so keys prepared with 0 are not found under 1, although both
  // derive alike.
  if (salt == nullptr || iterations != iterations_) return -1;
  for (uint32_t i = 0; i < kCapacity; ++i) {
    // When two buffers share a salt, the first entry still held is found, and the second serves
    // the next Take.
    if (held_[i] && std::memcmp(salts_.Data() + kV1SaltLength * i, salt, kV1SaltLength) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool V1PreparedKeys::Holds(const uint8_t* salt, uint32_t iterations) const { return Find(salt, iterations) >= 0; }

bool V1PreparedKeys::Take(const uint8_t* salt, uint32_t iterations, uint8_t* keyBuffer, uint32_t keyBufferLength,
                          uint8_t* ivBuffer, uint32_t ivLength) {
  if (keyBuffer == nullptr || ivBuffer == nullptr || keyBufferLength < kV1AesKeyLength ||
      keyBufferLength > kV1KeyBufferLength || ivLength != kV1IvLength) {
    return false;
  }
  const int found = Find(salt, iterations);
  if (found < 0) return false;
  const uint32_t i = static_cast<uint32_t>(found);
  // Clearing the whole buffer first leaves bytes 32 to 63 of a 64-byte buffer zero after the key
  // is copied.
  SecureZero(keyBuffer, keyBufferLength);
  std::memcpy(keyBuffer, keys_.Data() + kV1AesKeyLength * i, kV1AesKeyLength);
  std::memcpy(ivBuffer, ivs_.Data() + kV1IvLength * i, kV1IvLength);
  SecureZero(keys_.Data() + kV1AesKeyLength * i, kV1AesKeyLength);
  SecureZero(ivs_.Data() + kV1IvLength * i, kV1IvLength);
  held_[i] = false;
  return true;
}

// The key and IV must not point into this object's own storage, since Wipe clears that before they
// are copied.
void V1PreparedKeys::Hold(const uint8_t* salt, uint32_t iterations, const uint8_t* key, const uint8_t* iv) {
  Wipe();
  iterations_ = iterations;
  std::memcpy(salts_.Data(), salt, kV1SaltLength);
  std::memcpy(keys_.Data(), key, kV1AesKeyLength);
  std::memcpy(ivs_.Data(), iv, kV1IvLength);
  held_[0] = true;
}

void V1PreparedKeys::Wipe() {
  salts_.Wipe();
  keys_.Wipe();
  ivs_.Wipe();
  for (bool& held : held_) held = false;
  iterations_ = 0;
}

}  // namespace kalshift::v1
