// The OpenSSL objects that the v1 crypt routines need, fetched once from the
// program's library context and kept with reusable contexts: AES-256-CBC,
// SHA-256 and HMAC-SHA256, and a work area for crypt buffers.  A reader
// that opens thousands of chunks holds one suite, so that no chunk fetches
// an algorithm or allocates memory.
//
// Everything is fetched on first use; a getter returns null when its object
// cannot be fetched or created, and the calling routine turns that into its
// own error code.  A suite belongs to one thread and must not outlive the
// library context it fetched from.
#pragma once

#include <cstdint>

#include "crypto/HmacSha256Context.h"
#include "crypto/OpenSslHandles.h"
#include "foundation/ByteBuffer.h"

namespace kalshift::v1 {

class V1CipherSuite {
 public:
  V1CipherSuite() = default;
  V1CipherSuite(const V1CipherSuite&) = delete;
  V1CipherSuite& operator=(const V1CipherSuite&) = delete;
  V1CipherSuite(V1CipherSuite&&) noexcept = default;
  V1CipherSuite& operator=(V1CipherSuite&&) noexcept = default;

  const EVP_CIPHER* Cipher();         // "AES-256-CBC"; null unless its key is 32 and its IV 16 bytes
  const EVP_MD* Digest();             // "SHA256"
  EVP_CIPHER_CTX* CipherContext();    // reused for every encryption and decryption
  EVP_MD_CTX* DigestContext();        // reused for every key derivation
  crypto::HmacSha256Context& Mac() { return mac_; }

  // A wiped-on-release work area of at least `size` bytes; null when it
  // cannot be allocated.  It only ever grows.
  uint8_t* WorkArea(uint32_t size);
  // Wipes the first `size` bytes of the work area.
  void WipeWorkArea(uint32_t size);

  // Releases every object; the next use fetches again.
  void Free();

 private:
  crypto::CipherHandle cipher_;
  crypto::DigestHandle digest_;
  crypto::CipherContextHandle cipherContext_;
  crypto::DigestContextHandle digestContext_;
  crypto::HmacSha256Context mac_;
  foundation::ByteBuffer work_;
};

}  // namespace kalshift::v1
