/*
 * Performs a single RSA encryption, decryption, signature or recovery through OpenSSL's EVP
 * interface. The two PEM entry points differ in loader, operation number and error codes; both go
 * through RunWithPemKey, which loads the key, hands it to RsaKeyOperation and turns that
 * function's 1 or 0 into an RSA code. InitFor and Run switch on the same operation number and must
 * stay paired, since EVP refuses a call on a context initialised for something else.
 */
#include "crypto/RsaKeyOperation.h"

#include <cstring>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "crypto/CryptoStartup.h"
#include "crypto/OpenSslHandles.h"
#include "crypto/RsaErrors.h"
#include "crypto/RsaPem.h"
#include "foundation/ByteBuffer.h"

using namespace kalshift::foundation;

namespace kalshift::crypto {

namespace {

// An unknown operation gives 0, which the caller's "<= 0" test treats like OpenSSL's own failures,
// whether those are 0 or negative.
int InitFor(int operation, EVP_PKEY_CTX* context) {
  switch (operation) {
    case kRsaPublicEncrypt: return EVP_PKEY_encrypt_init(context);
    case kRsaPrivateDecrypt: return EVP_PKEY_decrypt_init(context);
    case kRsaPrivateSign: return EVP_PKEY_sign_init(context);
    case kRsaPublicRecover: return EVP_PKEY_verify_recover_init(context);
    default: return 0;
  }
}

int Run(int operation, EVP_PKEY_CTX* context, uint8_t* out, size_t* outLength, const uint8_t* in, size_t inLength) {
  switch (operation) {
    case kRsaPublicEncrypt: return EVP_PKEY_encrypt(context, out, outLength, in, inLength);
    case kRsaPrivateDecrypt: return EVP_PKEY_decrypt(context, out, outLength, in, inLength);
    case kRsaPrivateSign: return EVP_PKEY_sign(context, out, outLength, in, inLength);
    case kRsaPublicRecover: return EVP_PKEY_verify_recover(context, out, outLength, in, inLength);
    default: return 0;
  }
}

}  // namespace

int RsaKeyOperation(int operation, EVP_PKEY* key, int padding, const uint8_t* input, uint32_t inputLength,
                    uint8_t* output, uint32_t outputSpace, uint32_t* outputLength) {
  if (key == nullptr || input == nullptr || output == nullptr || outputLength == nullptr) return 0;
  *outputLength = 0;
  // The largest result the key can produce: for RSA the modulus length in bytes, so 256 for a
  // 2048-bit key.
  const int keySize = EVP_PKEY_get_size(key);
  if (keySize <= 0) return 0;
  PkeyContextHandle context(EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), key, nullptr));
  if (!context) return 0;
  if (InitFor(operation, context.get()) <= 0) return 0;
  // Padding can be set only once the context knows its operation, so this follows InitFor. OAEP is
  // an encryption padding, and OpenSSL rejects it here for signing and recovery.
  if (EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) <= 0) return 0;
  // OpenSSL's default OAEP digest is SHA-1. Both sides must use the same digests, so changing
  // these names makes existing ciphertexts undecryptable.
  if (padding == kRsaOaepPadding &&
      (EVP_PKEY_CTX_set_rsa_oaep_md_name(context.get(), "SHA256", nullptr) <= 0 ||
       EVP_PKEY_CTX_set_rsa_mgf1_md_name(context.get(), "SHA256", nullptr) <= 0)) {
    return 0;
  }
  // OpenSSL wants room for a full key size even when the plaintext is shorter. With this scratch
  // buffer a caller expecting 32 bytes from a 256-byte key can pass just 32, and a failed
  // operation leaves `output` untouched.
  ByteBuffer work;  // wiped when released
  if (!work.Resize(static_cast<uint32_t>(keySize), false)) return 0;
  // Goes in as the room available and comes back as the number of bytes produced.
  size_t resultLength = work.Length();
  if (Run(operation, context.get(), work.Data(), &resultLength, input, inputLength) <= 0) return 0;
  // Passing this test also proves that the length fits the uint32_t it is cast to below.
  if (resultLength > outputSpace) return 0;
  std::memcpy(output, work.Data(), resultLength);
  *outputLength = static_cast<uint32_t>(resultLength);
  return 1;
}

namespace {

using PemKeyLoader = PkeyHandle (*)(const uint8_t* text, uint32_t length, PemPassphrase passphrase);

// Loads a key from PEM text with `load` and runs `operation` with it.
// Returns an RSA code: 0, `readError` when the key does not load, or
// `operationError` when the operation fails.
int RunWithPemKey(PemKeyLoader load, int operation, int readError, int operationError, const uint8_t* pemText,
                  uint32_t pemLength, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                  uint32_t outputSpace, uint32_t* outputLength, int padding, PemPassphrase passphrase) {
  PkeyHandle key = load(pemText, pemLength, passphrase);
  // `outputLength` has not been written at this point, so callers must look at the returned code
  // before using it.
  if (!key) return readError;
  if (!RsaKeyOperation(operation, key.get(), padding, input, inputLength, output, outputSpace, outputLength)) {
    return operationError;
  }
  return RSA_NO_ERROR;
}

}  // namespace

int RsaPrivateDecrypt(const uint8_t* pemText, uint32_t pemLength, const uint8_t* input, uint32_t inputLength,
                      uint8_t* output, uint32_t outputSpace, uint32_t* outputLength, int padding,
                      PemPassphrase passphrase) {
  return RunWithPemKey(LoadPrivateKeyPem, kRsaPrivateDecrypt, RSA_ERROR_PRIVATE_KEY_READ,
                       RSA_ERROR_PRIVATE_KEY_DECRYPT, pemText, pemLength, input, inputLength, output, outputSpace,
                       outputLength, padding, passphrase);
}

int RsaPublicEncrypt(const uint8_t* pemText, uint32_t pemLength, const uint8_t* input, uint32_t inputLength,
                     uint8_t* output, uint32_t outputSpace, uint32_t* outputLength, int padding,
                     PemPassphrase passphrase) {
  return RunWithPemKey(LoadPublicKeyPem, kRsaPublicEncrypt, RSA_ERROR_PUBLIC_KEY_READ, RSA_ERROR_PUBLIC_KEY_ENCRYPT,
                       pemText, pemLength, input, inputLength, output, outputSpace, outputLength, padding,
                       passphrase);
}

}  // namespace kalshift::crypto
