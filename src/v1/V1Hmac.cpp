/*
 * Computes a one-shot HMAC-SHA256 by checking the arguments and then taking the suite's MAC
 * context through Init, Update and Final, with a separate AES code for each step that fails.
 */
#include "v1/V1Hmac.h"

#include "crypto/HmacSha256Context.h"
#include "foundation/SecureZero.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1Errors.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace kalshift::v1 {

int V1Hmac(V1CipherSuite& suite, const uint8_t* keyBuffer, uint32_t keyBufferLength, const uint8_t* message,
           uint32_t messageLength, uint8_t* output, uint32_t outputLength) {
  if (outputLength != kV1MacLength) return AES_ERROR_HMAC_MAX_LENGTH;
  if (keyBufferLength < kV1AesKeyLength) return AES_ERROR_KEY_LENGTH;
  // An empty message may come with a null pointer, and Update is then still called with length 0.
  if (keyBuffer == nullptr || output == nullptr || (message == nullptr && messageLength != 0)) {
    return AES_ERROR_NULL_POINTER;
  }
  HmacSha256Context& mac = suite.Mac();
  // A 64-byte key buffer passes the checks, but only its first 32 bytes key the MAC.
  if (!mac.Init(keyBuffer, kV1AesKeyLength)) return AES_ERROR_HMAC_INIT_FAILED;
  if (!mac.Update(message, messageLength)) {
    // The length check above makes this wipe exactly the 32 bytes of the MAC.
    SecureZero(output, outputLength);
    return AES_ERROR_HMAC_UPDATE_FAILED;
  }
  if (!mac.Final(output, outputLength)) {
    SecureZero(output, outputLength);
    return AES_ERROR_HMAC_FINAL_FAILED;
  }
  return AES_NO_ERROR;
}

int V1Hmac(const uint8_t* keyBuffer, uint32_t keyBufferLength, const uint8_t* message, uint32_t messageLength,
           uint8_t* output, uint32_t outputLength) {
  V1CipherSuite suite;
  return V1Hmac(suite, keyBuffer, keyBufferLength, message, messageLength, output, outputLength);
}

}  // namespace kalshift::v1
