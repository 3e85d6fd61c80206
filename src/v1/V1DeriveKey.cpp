/*
 * Turns a secret, a salt and an iteration count into an AES key and an IV through two chained
 * SHA-256 digests. V1DeriveKey checks the arguments, takes the digest and context from the suite
 * and finishes both chains before it copies a result out. The checks, the algorithm lookup and the
 * digest steps are functions of their own, which the derivation on lanes calls too, so both ways
 * report the same codes.
 */
#include "v1/V1DeriveKey.h"

#include <cstring>

#include <openssl/evp.h>

#include "foundation/SecureZero.h"
#include "foundation/WipedBytes.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1DeriveSteps.h"
#include "v1/V1Errors.h"

using namespace kalshift::foundation;

namespace kalshift::v1 {

// `saltLength` is a reference because a null salt sets it to 0; the caller must hash with the
// updated value.
int V1CheckDeriveArguments(const uint8_t* secret, uint32_t secretLength, const uint8_t* salt, uint32_t& saltLength,
                           uint8_t* keyBuffer, uint32_t keyBufferLength, uint8_t* ivBuffer, uint32_t ivLength) {
  if (secretLength < kV1MinSecretLength) return AES_ERROR_SECRET_MIN_LENGTH;
  if (secret == nullptr || keyBuffer == nullptr || ivBuffer == nullptr) return AES_ERROR_NULL_POINTER;
  if (salt == nullptr) saltLength = 0;
  if (saltLength != 0 && saltLength != kV1SaltLength) return AES_ERROR_SALT_MAX_LENGTH;
  if (keyBufferLength > kV1KeyBufferLength || keyBufferLength < kV1AesKeyLength || ivLength != kV1IvLength) {
    return AES_ERROR_KEY_MAX_LENGTH;
  }
  // Zeroed before anything is derived, so a later failure leaves zeros and not old keys. A 64-byte
  // key buffer ends up as 32 key bytes and 32 zero bytes.
  SecureZero(keyBuffer, keyBufferLength);
  SecureZero(ivBuffer, ivLength);
  return AES_NO_ERROR;
}

int V1DeriveAlgorithms(V1CipherSuite& suite, const EVP_MD*& digest, EVP_MD_CTX*& context) {
  // The suite checked the cipher's key and IV lengths when it fetched it.
  if (suite.Cipher() == nullptr) return AES_ERROR_NO_SUCH_CIPHER;
  digest = suite.Digest();
  if (digest == nullptr) return AES_ERROR_NO_SUCH_DIGEST;
  context = suite.DigestContext();
  // EVP_DigestFinal_ex takes no buffer size, so a digest longer than 32 bytes would be written
  // past the end of the buffers used here.
  if (context == nullptr || EVP_MD_get_size(digest) != static_cast<int>(kV1DigestLength)) {
    return AES_ERROR_DERIVE_KEY_GEN_FAILED;
  }
  return AES_NO_ERROR;
}

// Hashes the parts in order as one message. A part of length 0 is skipped, so its pointer may be
// null. `out` may be the same memory as a part, as V1Rehash uses it, because it is written only
// after all input has been read.
bool V1DigestParts(EVP_MD_CTX* context, const EVP_MD* digest, const uint8_t* a, uint32_t aLength, const uint8_t* b,
                   uint32_t bLength, const uint8_t* c, uint32_t cLength, uint8_t* out) {
  unsigned int written = 0;
  return EVP_DigestInit_ex2(context, digest, nullptr) == 1 &&
         (aLength == 0 || EVP_DigestUpdate(context, a, aLength) == 1) &&
         (bLength == 0 || EVP_DigestUpdate(context, b, bLength) == 1) &&
         (cLength == 0 || EVP_DigestUpdate(context, c, cLength) == 1) &&
         EVP_DigestFinal_ex(context, out, &written) == 1 && written == kV1DigestLength;
}

bool V1Rehash(EVP_MD_CTX* context, const EVP_MD* digest, uint8_t* value, uint32_t times) {
  for (uint32_t i = 0; i < times; ++i) {
    if (!V1DigestParts(context, digest, value, kV1DigestLength, nullptr, 0, nullptr, 0, value)) return false;
  }
  return true;
}

int V1DeriveKey(V1CipherSuite& suite, const uint8_t* secret, uint32_t secretLength, const uint8_t* salt,
                uint32_t saltLength, uint8_t* keyBuffer, uint32_t keyBufferLength, uint8_t* ivBuffer,
                uint32_t ivLength, uint32_t iterations) {
  int code = V1CheckDeriveArguments(secret, secretLength, salt, saltLength, keyBuffer, keyBufferLength, ivBuffer,
                                    ivLength);
  if (code != AES_NO_ERROR) return code;
  const EVP_MD* digest = nullptr;
  EVP_MD_CTX* context = nullptr;
  code = V1DeriveAlgorithms(suite, digest, context);
  if (code != AES_NO_ERROR) return code;

  // The first digest counts as one iteration: 1000 leaves 999 more, while 0 and 1 both leave none.
  const uint32_t more = iterations > 1 ? iterations - 1 : 0;
  // The digest state of the derivation, wiped however it ends.
  WipedBytes<kV1DigestLength> d1;
  WipedBytes<kV1DigestLength> d2;
  // The order matters, as D2 starts from D1 after its rehashing, and the first step that fails
  // skips the rest.
  const bool derived =
      V1DigestParts(context, digest, secret, secretLength, salt, saltLength, nullptr, 0, d1.Data()) &&
      V1Rehash(context, digest, d1.Data(), more) &&
      V1DigestParts(context, digest, d1.Data(), kV1DigestLength, secret, secretLength, salt, saltLength, d2.Data()) &&
      V1Rehash(context, digest, d2.Data(), more);
  // Starting the context again clears the state of the last hash from it.
  EVP_DigestInit_ex2(context, digest, nullptr);
  // Tested only after the context was restarted, so that a failed derivation is cleared from it as
  // well.
  if (!derived) return AES_ERROR_DERIVE_KEY_GEN_FAILED;
  std::memcpy(keyBuffer, d1.Data(), kV1AesKeyLength);
  std::memcpy(ivBuffer, d2.Data(), kV1IvLength);
  return AES_NO_ERROR;
}

int V1DeriveKey(const uint8_t* secret, uint32_t secretLength, const uint8_t* salt, uint32_t saltLength,
                uint8_t* keyBuffer, uint32_t keyBufferLength, uint8_t* ivBuffer, uint32_t ivLength,
                uint32_t iterations) {
  V1CipherSuite suite;
  return V1DeriveKey(suite, secret, secretLength, salt, saltLength, keyBuffer, keyBufferLength, ivBuffer,
                     ivLength, iterations);
}

}  // namespace kalshift::v1
