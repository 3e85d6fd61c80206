#include "crypto/HmacSha256Context.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "crypto/CryptoStartup.h"
#include "foundation/SecureZero.h"

using namespace kalshift::foundation;

namespace kalshift::crypto {

int HmacSha256Context::Init(const uint8_t* key, size_t keyLength) {
  // A refused or failed Init leaves no key behind for Restart, Update or
  // Final to go on with.
  keyed_ = false;
  if (key == nullptr || keyLength < kMinKeyLength) return 0;
  if (!mac_) {
    mac_.reset(EVP_MAC_fetch(CryptoLibraryContext(), "HMAC", nullptr));
    if (!mac_) return 0;
  }
  if (!context_) {
    // The digest is set once per context; every later key change reuses it,
    // so a context keyed anew for each chunk does not look it up again.
    context_.reset(EVP_MAC_CTX_new(mac_.get()));
    if (!context_) return 0;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_CTX_set_params(context_.get(), params) != 1) {
      context_.reset();
      return 0;
    }
  }
  if (EVP_MAC_init(context_.get(), key, keyLength, nullptr) != 1) return 0;
  keyed_ = true;
  return 1;
}

int HmacSha256Context::Restart() {
  if (!context_ || !keyed_) return 0;
  // Without a key the HMAC starts again with the one it holds.
  if (EVP_MAC_init(context_.get(), nullptr, 0, nullptr) != 1) {
    keyed_ = false;
    return 0;
  }
  return 1;
}

int HmacSha256Context::Update(const uint8_t* bytes, size_t count) {
  if (count == 0) return 1;
  if (bytes == nullptr || !context_ || !keyed_) return 0;
  return EVP_MAC_update(context_.get(), bytes, count) == 1 ? 1 : 0;
}

int HmacSha256Context::Final(uint8_t* output, size_t length) {
  if (length != kMacLength || output == nullptr || !context_ || !keyed_) return 0;
  size_t written = 0;
  if (EVP_MAC_final(context_.get(), output, &written, length) != 1 || written != kMacLength) {
    SecureZero(output, length);
    return 0;
  }
  return 1;
}

void HmacSha256Context::Free() {
  context_.reset();
  mac_.reset();
  keyed_ = false;
}

}  // namespace kalshift::crypto
