#include "v1/V1AesCbc.h"

#include <climits>

#include <openssl/evp.h>

#include "foundation/SecureZero.h"
#include "v1/KalmorV1Records.h"
#include "v1/V1CipherSuite.h"
#include "v1/V1Errors.h"

using namespace kalshift::foundation;

namespace kalshift::v1 {

namespace {

// Largest input handed to OpenSSL's int-sized lengths in one piece.
constexpr uint32_t kMaxInput = INT_MAX - 2 * kV1AesBlockLength;

// Starts the suite's cipher context for one operation.  The suite hands out
// only a cipher with a 32-byte key and a 16-byte IV, and a context keeps its
// default PKCS#7 padding, as nothing here turns it off.  Returns an AES code.
int StartCipher(V1CipherSuite& suite, const uint8_t* key, const uint8_t* iv, int encrypt, EVP_CIPHER_CTX** out) {
  const EVP_CIPHER* cipher = suite.Cipher();
  if (cipher == nullptr) return AES_ERROR_EVP_CIPHER_INIT;
  EVP_CIPHER_CTX* context = suite.CipherContext();
  if (context == nullptr) return AES_ERROR_EVP_CTX_NEW;
  // A context that already runs this cipher is only given the new key and
  // IV, which keeps it from allocating its state again.
  const EVP_CIPHER* current = EVP_CIPHER_CTX_get0_cipher(context);
  if (EVP_CipherInit_ex2(context, current == cipher ? nullptr : cipher, key, iv, encrypt, nullptr) != 1) {
    return AES_ERROR_EVP_CIPHER_INIT;
  }
  *out = context;
  return AES_NO_ERROR;
}

// Encrypts (`encrypt` 1) or decrypts (0) the checked input into `output`.
// When the library fails, the first `wipeLength` bytes of the output are
// wiped and `updateError` or `finalError` is returned.  Returns an AES code.
int RunCipher(V1CipherSuite& suite, const uint8_t* key, const uint8_t* iv, int encrypt, const uint8_t* input,
              uint32_t inputLength, uint8_t* output, uint32_t* outputLength, uint32_t wipeLength, int updateError,
              int finalError) {
  EVP_CIPHER_CTX* context = nullptr;
  const int code = StartCipher(suite, key, iv, encrypt, &context);
  if (code != AES_NO_ERROR) return code;
  int updated = 0;
  int finished = 0;
  if (EVP_CipherUpdate(context, output, &updated, input, static_cast<int>(inputLength)) != 1) {
    SecureZero(output, wipeLength);
    return updateError;
  }
  if (EVP_CipherFinal_ex(context, output + updated, &finished) != 1) {
    SecureZero(output, wipeLength);
    return finalError;
  }
  *outputLength = static_cast<uint32_t>(updated + finished);
  return AES_NO_ERROR;
}

}  // namespace

int V1AesCbcEncrypt(V1CipherSuite& suite, const uint8_t* key, const uint8_t* iv, const uint8_t* input,
                    uint32_t inputLength, uint8_t* output, uint32_t outputSpace, uint32_t* outputLength) {
  if (outputLength == nullptr) return AES_ERROR_NULL_POINTER;
  *outputLength = 0;
  if (inputLength == 0) return AES_NO_ERROR;
  if (inputLength > kMaxInput || outputSpace < inputLength + kV1AesBlockLength) return AES_ERROR_BAD_BUFFER_LEN;
  if (key == nullptr || iv == nullptr || input == nullptr || output == nullptr) return AES_ERROR_NULL_POINTER;
  return RunCipher(suite, key, iv, 1, input, inputLength, output, outputLength, inputLength + kV1AesBlockLength,
                   AES_ERROR_EVP_ENCRYPT_CIPHER_UPDATE, AES_ERROR_EVP_ENCRYPT_CIPHER_FINAL);
}

int V1AesCbcDecrypt(V1CipherSuite& suite, const uint8_t* key, const uint8_t* iv, const uint8_t* input,
                    uint32_t inputLength, uint8_t* output, uint32_t outputSpace, uint32_t* outputLength) {
  if (outputLength == nullptr) return AES_ERROR_NULL_POINTER;
  *outputLength = 0;
  if (inputLength == 0) return AES_NO_ERROR;
  if (inputLength % kV1AesBlockLength != 0 || inputLength > kMaxInput) return AES_ERROR_BAD_BUFFER_LEN;
  if (outputSpace < inputLength) return AES_ERROR_BUFFER_OVERFLOW;
  if (key == nullptr || iv == nullptr || input == nullptr || output == nullptr) return AES_ERROR_NULL_POINTER;
  return RunCipher(suite, key, iv, 0, input, inputLength, output, outputLength, inputLength,
                   AES_ERROR_EVP_DECRYPT_CIPHER_UPDATE, AES_ERROR_EVP_DECRYPT_CIPHER_FINAL);
}

int V1AesCbcEncrypt(const uint8_t* key, const uint8_t* iv, const uint8_t* input, uint32_t inputLength,
                    uint8_t* output, uint32_t outputSpace, uint32_t* outputLength) {
  V1CipherSuite suite;
  return V1AesCbcEncrypt(suite, key, iv, input, inputLength, output, outputSpace, outputLength);
}

int V1AesCbcDecrypt(const uint8_t* key, const uint8_t* iv, const uint8_t* input, uint32_t inputLength,
                    uint8_t* output, uint32_t outputSpace, uint32_t* outputLength) {
  V1CipherSuite suite;
  return V1AesCbcDecrypt(suite, key, iv, input, inputLength, output, outputSpace, outputLength);
}

}  // namespace kalshift::v1
