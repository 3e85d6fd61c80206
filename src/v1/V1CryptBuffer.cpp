/*
 * Seals and opens crypt buffers in place, with the suite's work area as the second buffer that the
 * cipher writes to. Sealing draws the marker and salt, derives the keys, encrypts and computes the
 * MAC, and changes the caller's buffer only when all of that has succeeded. Opening reads the salt
 * from the buffer, obtains the keys, compares the MAC and only then decrypts. Both use CheckCommon
 * for the arguments they share and an OperationWipe to clear key material once the checks have
 * passed.
 */
#include "v1/V1CryptBuffer.h"

#include <cstring>

#include <openssl/crypto.h>

#include "foundation/SecureZero.h"
#include "v1/V1AesCbc.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1DeriveKey.h"
#include "v1/V1Errors.h"
#include "v1/V1Hmac.h"
#include "v1/V1PreparedKeys.h"
#include "v1/V1RandomBytes.h"

using namespace kalshift::foundation;

namespace kalshift::v1 {

namespace {

// Checks shared by sealing and opening, in their order: secret length,
// pointers, scratch area sizes.  Returns an AES code.
int CheckCommon(const uint8_t* buffer, const uint8_t* secret, uint32_t secretLength, const V1CryptScratch& s) {
  // The length is judged before the pointers, so a null secret of length 0 reports a length error
  // and not a null pointer.
  if (secretLength < kV1MinSecretLength) return AES_ERROR_SECRET_MIN_LENGTH;
  if (secretLength > kV1MaxSecretLength) return AES_ERROR_SECRET_MAX_LENGTH;
  if (buffer == nullptr || secret == nullptr) return AES_ERROR_NULL_POINTER;
  // Key and IV areas are only held to a minimum here; V1DeriveKey applies its own upper limits and
  // reports them with AES_ERROR_KEY_MAX_LENGTH.
  if (s.salt == nullptr || s.saltLength != kV1SaltLength || s.reserved == nullptr ||
      s.reservedLength != kV1ReservedLength || s.mac == nullptr || s.macLength != kV1MacLength ||
      s.key == nullptr || s.keyLength < kV1AesKeyLength || s.iv == nullptr || s.ivLength < kV1IvLength) {
    return AES_ERROR_BAD_BUFFER_LEN;
  }
  return AES_NO_ERROR;
}

// Wipes the key material of one operation when it ends, however it ends:
// the key, IV and MAC scratch areas and the used part of the work area.
class OperationWipe {
 public:
  // Keeps references, so the suite and the scratch struct must outlive this object.
  OperationWipe(V1CipherSuite& suite, const V1CryptScratch& scratch) : suite_(suite), scratch_(scratch) {}
  ~OperationWipe() {
    SecureZero(scratch_.key, scratch_.keyLength);
    SecureZero(scratch_.iv, scratch_.ivLength);
    SecureZero(scratch_.mac, scratch_.macLength);
    if (workUsed_ != 0) suite_.WipeWorkArea(workUsed_);
  }
  OperationWipe(const OperationWipe&) = delete;
  OperationWipe& operator=(const OperationWipe&) = delete;
  void WorkUsed(uint32_t size) { workUsed_ = size; }

 private:
  V1CipherSuite& suite_;
  const V1CryptScratch& scratch_;
  // Stays 0 until the work area has been obtained, so an earlier failure leaves that area alone.
  uint32_t workUsed_ = 0;
};

}  // namespace

int V1EncryptBuffer(V1CipherSuite& suite, uint8_t* buffer, uint32_t capacity, uint32_t& length,
                    const uint8_t* secret, uint32_t secretLength, const V1CryptScratch& scratch, int32_t mode,
                    uint32_t iterations) {
  const uint32_t plainLength = length;
  if (plainLength == 0 || mode == 0) return AES_NO_ERROR;
  int code = CheckCommon(buffer, secret, secretLength, scratch);
  if (code != AES_NO_ERROR) return code;
  // The first test keeps the sum in the second from wrapping around to a small number. For 100
  // plain bytes the capacity must be 176 although the result takes 172, because the room counts a
  // full block of padding.
  if (plainLength > UINT32_MAX - kV1SealRoom || capacity < plainLength + kV1SealRoom) {
    return AES_ERROR_BAD_BUFFER_LEN;
  }

  // Created only after the checks, because its destructor writes to the scratch areas, whose
  // pointers and sizes are known to be good from here on.
  OperationWipe wipe(suite, scratch);
  uint8_t marker[kV1MarkerLength];
  if (V1RandomSalt(marker, sizeof marker) != AES_NO_ERROR) return AES_ERROR_SALT_INIT_FAILED;
  // Opening rejects a marker of four zero bytes as AES_ERROR_BAD_MODE, so such a draw gets its
  // first byte changed.
  if ((marker[0] | marker[1] | marker[2] | marker[3]) == 0) marker[0] = 1;

  // PKCS#7 adds 1 to 16 bytes: 100 plain bytes become 112, and 32 become 48, so one extra block is
  // enough for any length.
  const uint32_t workSize = plainLength + kV1AesBlockLength;
  uint8_t* work = suite.WorkArea(workSize);
  if (work == nullptr) return AES_ERROR_OUT_OF_MEMORY;
  wipe.WorkUsed(workSize);
  if (V1RandomSalt(scratch.salt, kV1SaltLength) != AES_NO_ERROR) return AES_ERROR_SALT_INIT_FAILED;

  code = V1DeriveKey(suite, secret, secretLength, scratch.salt, kV1SaltLength, scratch.key, scratch.keyLength,
                     scratch.iv, scratch.ivLength, iterations);
  if (code != AES_NO_ERROR) return code;
  uint32_t cipherLength = 0;
  code = V1AesCbcEncrypt(suite, scratch.key, scratch.iv, buffer, plainLength, work, workSize, &cipherLength);
  if (code != AES_NO_ERROR) return code;
  // HMAC-SHA256 pads a key shorter than 64 bytes with zeros, and the derivation leaves zeros after
  // the first 32 key bytes, so the MAC is the same for a 32-byte and a 64-byte key area.
  code = V1Hmac(suite, scratch.key, scratch.keyLength, work, cipherLength, scratch.mac, scratch.macLength);
  if (code != AES_NO_ERROR) return code;

  // Up to here the plain bytes are untouched, so a failure leaves them to the caller. No step
  // below can fail, so the buffer is never left half sealed.
  SecureZero(buffer, plainLength);
  SecureZero(scratch.reserved, scratch.reservedLength);
  std::memcpy(buffer, marker, kV1MarkerLength);
  std::memcpy(buffer + kV1MarkerLength, scratch.salt, kV1SaltLength);
  std::memcpy(buffer + kV1MarkerLength + kV1SaltLength, scratch.reserved, kV1ReservedLength);
  std::memcpy(buffer + kV1CiphertextOffset, work, cipherLength);
  // With 100 plain bytes the 112 bytes of ciphertext start at 28, the MAC starts at 140 and the
  // total is 172.
  std::memcpy(buffer + kV1CiphertextOffset + cipherLength, scratch.mac, kV1MacLength);
  length = cipherLength + kV1CryptOverhead;
  return AES_NO_ERROR;
}

int V1DecryptBuffer(V1CipherSuite& suite, uint8_t* buffer, uint32_t& length, const uint8_t* secret,
                    uint32_t secretLength, const V1CryptScratch& scratch, int32_t mode, uint32_t iterations,
                    V1PreparedKeys* prepared) {
  const uint32_t bufferLength = length;
  if (bufferLength == 0 || mode == 0) return AES_NO_ERROR;
  int code = CheckCommon(buffer, secret, secretLength, scratch);
  if (code != AES_NO_ERROR) return code;
  // The minimum is tested first so that the subtraction cannot wrap. A length of 172 leaves 112,
  // which is seven whole blocks.
  if (bufferLength < kV1MinCryptBufferLength || (bufferLength - kV1CryptOverhead) % kV1AesBlockLength != 0) {
    return AES_ERROR_BAD_BUFFER_LEN;
  }
  if ((buffer[0] | buffer[1] | buffer[2] | buffer[3]) == 0) return AES_ERROR_BAD_MODE;

  OperationWipe wipe(suite, scratch);
  const uint32_t cipherLength = bufferLength - kV1CryptOverhead;
  const uint8_t* ciphertext = buffer + kV1CiphertextOffset;
  const uint8_t* storedMac = ciphertext + cipherLength;
  std::memcpy(scratch.salt, buffer + kV1MarkerLength, kV1SaltLength);
  std::memcpy(scratch.reserved, buffer + kV1MarkerLength + kV1SaltLength, kV1ReservedLength);

  // A miss in the prepared keys is no error; the keys are then derived here.
  if (prepared == nullptr ||
      !prepared->Take(scratch.salt, iterations, scratch.key, scratch.keyLength, scratch.iv, scratch.ivLength)) {
    code = V1DeriveKey(suite, secret, secretLength, scratch.salt, kV1SaltLength, scratch.key, scratch.keyLength,
                       scratch.iv, scratch.ivLength, iterations);
    if (code != AES_NO_ERROR) return code;
  }
  code = V1Hmac(suite, scratch.key, scratch.keyLength, ciphertext, cipherLength, scratch.mac, scratch.macLength);
  if (code != AES_NO_ERROR) return code;
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so its duration does not
  // tell how many bytes matched.
  if (CRYPTO_memcmp(scratch.mac, storedMac, kV1MacLength) != 0) return AES_ERROR_AUTH_FAILED;

  // Decrypting into the work area leaves the sealed bytes in the buffer as they were when the
  // padding turns out bad.
  uint8_t* work = suite.WorkArea(cipherLength);
  if (work == nullptr) return AES_ERROR_OUT_OF_MEMORY;
  wipe.WorkUsed(cipherLength);
  uint32_t plainLength = 0;
  code = V1AesCbcDecrypt(suite, scratch.key, scratch.iv, ciphertext, cipherLength, work, cipherLength, &plainLength);
  if (code != AES_NO_ERROR) return code;
  std::memcpy(buffer, work, plainLength);
  // The plain bytes now lie over the old marker and salt. When 172 sealed bytes held 100 plain
  // ones, the last 72 are cleared here.
  SecureZero(buffer + plainLength, bufferLength - plainLength);
  length = plainLength;
  return AES_NO_ERROR;
}

int V1EncryptBuffer(uint8_t* buffer, uint32_t capacity, uint32_t& length, const uint8_t* secret,
                    uint32_t secretLength, const V1CryptScratch& scratch, int32_t mode, uint32_t iterations) {
  V1CipherSuite suite;
  return V1EncryptBuffer(suite, buffer, capacity, length, secret, secretLength, scratch, mode, iterations);
}

int V1DecryptBuffer(uint8_t* buffer, uint32_t& length, const uint8_t* secret, uint32_t secretLength,
                    const V1CryptScratch& scratch, int32_t mode, uint32_t iterations) {
  V1CipherSuite suite;
  return V1DecryptBuffer(suite, buffer, length, secret, secretLength, scratch, mode, iterations);
}

}  // namespace kalshift::v1
