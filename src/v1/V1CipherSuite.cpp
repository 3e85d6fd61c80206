/*
 * Creates the OpenSSL algorithms and contexts on first request and hands out the same raw pointers
 * until Free drops them. The suite stays their owner, so a caller must not free what a getter
 * returns. A fetch or allocation that fails leaves its handle empty, and the next call tries
 * again.
 */
#include "v1/V1CipherSuite.h"

#include <openssl/evp.h>

#include "crypto/CryptoStartup.h"
#include "foundation/SecureZero.h"
#include "v1/KalmorV1Records.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace kalshift::v1 {

const EVP_CIPHER* V1CipherSuite::Cipher() {
  if (!cipher_) {
    cipher_.reset(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
    // Checked once here, so that the routines that run for every chunk can
    // rely on the lengths without asking the library again.
    if (cipher_ && (EVP_CIPHER_get_key_length(cipher_.get()) != static_cast<int>(kV1AesKeyLength) ||
                    EVP_CIPHER_get_iv_length(cipher_.get()) != static_cast<int>(kV1IvLength))) {
      cipher_.reset();
    }
  }
  return cipher_.get();
}

const EVP_MD* V1CipherSuite::Digest() {
  if (!digest_) digest_.reset(EVP_MD_fetch(CryptoLibraryContext(), "SHA256", nullptr));
  return digest_.get();
}

EVP_CIPHER_CTX* V1CipherSuite::CipherContext() {
  if (!cipherContext_) cipherContext_.reset(EVP_CIPHER_CTX_new());
  return cipherContext_.get();
}

EVP_MD_CTX* V1CipherSuite::DigestContext() {
  if (!digestContext_) digestContext_.reset(EVP_MD_CTX_new());
  return digestContext_.get();
}

uint8_t* V1CipherSuite::WorkArea(uint32_t size) {
  // A size of 0 is raised to 1, which keeps null as the sign of a failed allocation.
  if (size == 0) size = 1;
  // Growing may move the area, so a pointer from an earlier call must not be used after a larger
  // size was asked for.
  if (work_.Capacity() < size && !work_.Resize(size, false)) return nullptr;
  return work_.Data();
}

void V1CipherSuite::WipeWorkArea(uint32_t size) {
  // Clamped to the capacity, so that a larger size does not write past the end.
  if (work_.Data() != nullptr) SecureZero(work_.Data(), size < work_.Capacity() ? size : work_.Capacity());
}

void V1CipherSuite::Free() {
  cipherContext_.reset();
  digestContext_.reset();
  cipher_.reset();
  digest_.reset();
  mac_.Free();
  work_.Release();
}

}  // namespace kalshift::v1
