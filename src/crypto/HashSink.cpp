#include "crypto/HashSink.h"

#include <cstring>

#include <openssl/evp.h>

#include "crypto/CryptoStartup.h"
#include "foundation/WipedBytes.h"

using namespace kalshift::foundation;

namespace kalshift::crypto {

HashSink::HashSink() {
  // Without the program's own context the fetch would fall back to
  // OpenSSL's built-in default context, which is not ours to use.
  OSSL_LIB_CTX* library = CryptoLibraryContext();
  if (library == nullptr) return;
  context_.reset(EVP_MD_CTX_new());
  if (!context_) return;
  digest_.reset(EVP_MD_fetch(library, "SHA256", nullptr));
  if (!digest_) return;
  ok_ = EVP_DigestInit_ex2(context_.get(), digest_.get(), nullptr) == 1 ? 1 : 0;
}

HashSink::~HashSink() = default;

int HashSink::Write(const uint8_t* data, uint32_t length) {
  if (!ok_) return 0;
  const bool fed = (data != nullptr || length == 0) && EVP_DigestUpdate(context_.get(), data, length) == 1;
  ok_ = fed ? 1 : 0;
  byteCount += length;
  return ok_;
}

int HashSink::Final(uint8_t* out) {
  if (!ok_) return 0;
  if (out == nullptr) {
    ok_ = 0;
    return 0;
  }
  // Finish into a buffer large enough for any digest, so that an algorithm
  // of another size can never write past the caller's 32 bytes.
  WipedBytes<EVP_MAX_MD_SIZE> result;
  unsigned int resultLength = 0;
  const int finished = EVP_DigestFinal_ex(context_.get(), result.Data(), &resultLength);
  ok_ = finished == 1 && resultLength == kDigestLength ? 1 : 0;
  if (ok_) std::memcpy(out, result.Data(), kDigestLength);
  return ok_;
}

}  // namespace kalshift::crypto
