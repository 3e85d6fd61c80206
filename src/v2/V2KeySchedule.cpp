/*
 * Derives the keys of a v2 file and wraps the file key, using OpenSSL algorithms fetched from
 * CryptoLibraryContext(). A secret becomes a wrapping key through PBKDF2, that key wraps or
 * unwraps the 32-byte file key, and the file key with the file identifier yields separate keys for
 * the header MAC, the data and the data MAC. The functions return 1 on success; on failure they
 * return 0 and wipe their output, so no partial key is left for a caller to use.
 */
#include "v2/V2KeySchedule.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstring>

#include "crypto/CryptoStartup.h"
#include "crypto/HmacSha256Context.h"
#include "crypto/OpenSslHandles.h"
#include "foundation/SecureZero.h"
#include "foundation/WipedBytes.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace kalshift::v2 {

namespace {

// Runs the key derivation `kdf` with `params` into 32 bytes at `out`.
int DeriveKey(EVP_KDF* kdf, const OSSL_PARAM* params, uint8_t out[kV2KeyLength]) {
  KdfContextHandle context(EVP_KDF_CTX_new(kdf));
  if (context == nullptr || EVP_KDF_derive(context.get(), out, kV2KeyLength, params) != 1) {
    // A derivation that fails midway may already have written part of the key.
    SecureZero(out, kV2KeyLength);
    return 0;
  }
  return 1;
}

// One KBKDF run in counter mode with HMAC-SHA256. OpenSSL takes the label under its salt parameter
// and the context under its info parameter, so swapping the two would change every derived key.
// The caller owns `kdf`, which lets several derivations share one fetch.
int KbkdfWith(EVP_KDF* kdf, const uint8_t key[kV2KeyLength], const char* label, size_t labelLength,
              const uint8_t* context, size_t contextLength, uint8_t out[kV2KeyLength]) {
  // Writable arrays, because the construct functions take non-const pointers. The parameters only
  // point at them, so they must live until DeriveKey returns. The size 0 passed with each makes
  // OpenSSL measure the string itself.
  char mode[] = "COUNTER";
  char mac[] = "HMAC";
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, mode, 0),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MAC, mac, 0),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key), kV2KeyLength),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(label), labelLength),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(context),
                                        contextLength),
      OSSL_PARAM_construct_end(),
  };
  return DeriveKey(kdf, params, out);
}

// One pass of AES-256-WRAP in direction `encrypt` over `inLength` bytes (at
// most the largest slot data).  Succeeds only when the result is exactly
// `resultLength` bytes, which then go to `result`; otherwise `result` is
// wiped.
int KeyWrapPass(const uint8_t kek[kV2KeyLength], int encrypt, const uint8_t* in, size_t inLength,
                uint8_t* result, size_t resultLength) {
  // The cipher writes whole 8-byte blocks: at most 8 bytes more than it reads.
  WipedBytes<kV2MaxSlotDataLength + 16> out;
  int n = 0;
  int tail = 0;
  int ok = 0;
  // This bound keeps the output inside `out`: 1024 bytes wrap to 1032, and the buffer holds 1040.
  // It also makes the cast of the length to int lossless.
  if (in != nullptr && inLength != 0 && inLength <= kV2MaxSlotDataLength) {
    CipherHandle cipher(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-WRAP", nullptr));
    CipherContextHandle context(EVP_CIPHER_CTX_new());
    if (cipher != nullptr && context != nullptr) {
      // OpenSSL has callers opt in to wrap-mode ciphers with this flag, so it is set before the
      // cipher is initialised.
      EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
      // The null IV selects the standard initial value, which unwrapping checks, so a wrong key or
      // altered data makes the pass fail instead of returning a false key. The length test comes
      // last: 48 bytes of slot data would unwrap to 40, not 32, and are refused.
      ok = EVP_CipherInit_ex2(context.get(), cipher.get(), kek, nullptr, encrypt, nullptr) == 1 &&
           EVP_CipherUpdate(context.get(), out.Data(), &n, in, static_cast<int>(inLength)) == 1 &&
           EVP_CipherFinal_ex(context.get(), out.Data() + n, &tail) == 1 &&
           static_cast<size_t>(n + tail) == resultLength;
    }
  }
  // The result is copied only after every check, so `result` is never written past `resultLength`.
  if (ok) {
    std::memcpy(result, out.Data(), resultLength);
  } else {
    SecureZero(result, resultLength);
  }
  return ok;
}

}  // namespace

int DerivePasswordKey(const uint8_t* secret, size_t secretLength, const uint8_t salt[kV2SaltLength],
                      uint32_t iterations, uint8_t kek[kV2KeyLength]) {
  KdfHandle kdf(EVP_KDF_fetch(CryptoLibraryContext(), "PBKDF2", nullptr));
  if (kdf == nullptr || secret == nullptr) {
    SecureZero(kek, kV2KeyLength);
    return 0;
  }
  char digest[] = "SHA256";
  // The parameter keeps a pointer to this variable, which has to stay alive until the derivation
  // has run. The count is not range-checked here.
  unsigned int iter = iterations;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<uint8_t*>(secret),
                                        secretLength),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt), kV2SaltLength),
      OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iter),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  return DeriveKey(kdf.get(), params, kek);
}

int AesKeyWrap(const uint8_t kek[kV2KeyLength], const uint8_t key[kV2KeyLength],
               uint8_t wrapped[kV2WrappedKeyLength]) {
  return KeyWrapPass(kek, 1, key, kV2KeyLength, wrapped, kV2WrappedKeyLength);
}

// `wrappedLength` is the slot's own data length, and only 40 can succeed, since unwrapping removes
// 8 bytes and 32 must remain.
int AesKeyUnwrap(const uint8_t kek[kV2KeyLength], const uint8_t* wrapped, size_t wrappedLength,
                 uint8_t key[kV2KeyLength]) {
  return KeyWrapPass(kek, 0, wrapped, wrappedLength, key, kV2KeyLength);
}

int KbkdfSha256(const uint8_t key[kV2KeyLength], const char* label, size_t labelLength,
                const uint8_t* context, size_t contextLength, uint8_t out[kV2KeyLength]) {
  // Fetches the algorithm for a single derivation; DeriveFileKeys does its own fetch and reuses it
  // for three.
  KdfHandle kdf(EVP_KDF_fetch(CryptoLibraryContext(), "KBKDF", nullptr));
  if (kdf == nullptr) {
    SecureZero(out, kV2KeyLength);
    return 0;
  }
  return KbkdfWith(kdf.get(), key, label, labelLength, context, contextLength, out);
}

int DeriveFileKeys(const uint8_t fileKey[kV2KeyLength], const uint8_t fileId[kV2FileIdLength],
                   uint8_t headerMacKey[kV2KeyLength], uint8_t dataKey[kV2KeyLength],
                   uint8_t dataMacKey[kV2KeyLength]) {
  KdfHandle kdf(EVP_KDF_fetch(CryptoLibraryContext(), "KBKDF", nullptr));
  // Each derivation wipes its own output on failure; the keys before it are
  // wiped here, and the ones after it are not attempted.
  int ok = kdf != nullptr &&
           KbkdfWith(kdf.get(), fileKey, kV2HeaderMacLabel, sizeof kV2HeaderMacLabel - 1, fileId,
                     kV2FileIdLength, headerMacKey) &&
           KbkdfWith(kdf.get(), fileKey, kV2DataKeyLabel, sizeof kV2DataKeyLabel - 1, fileId,
                     kV2FileIdLength, dataKey) &&
           KbkdfWith(kdf.get(), fileKey, kV2DataMacLabel, sizeof kV2DataMacLabel - 1, fileId,
                     kV2FileIdLength, dataMacKey);
  if (!ok) {
    // Wiping all three also gives a defined value to keys that were never attempted, for instance
    // when the fetch failed.
    SecureZero(headerMacKey, kV2KeyLength);
    SecureZero(dataKey, kV2KeyLength);
    SecureZero(dataMacKey, kV2KeyLength);
  }
  return ok;
}

int ComputeHeaderMac(const uint8_t headerMacKey[kV2KeyLength], const uint8_t* header,
                     const uint8_t* area, uint32_t areaSize, uint8_t mac[kV2MacLength]) {
  // The MAC runs over the header and then the slot area as one stream, the order in which they
  // stand in the file. Writer and reader must pass the same bytes and area size, or the results
  // differ. The chain stops at the first step that fails.
  HmacSha256Context hmac;
  if (hmac.Init(headerMacKey, kV2KeyLength) && hmac.Update(header, kV2HeaderLength) &&
      hmac.Update(area, areaSize) && hmac.Final(mac, kV2MacLength)) {
    return 1;
  }
  SecureZero(mac, kV2MacLength);
  return 0;
}

}  // namespace kalshift::v2
