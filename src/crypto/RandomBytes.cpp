#include "crypto/RandomBytes.h"

#include <openssl/rand.h>

#include "crypto/CryptoStartup.h"
#include "foundation/SecureZero.h"

using namespace kalshift::foundation;

namespace kalshift::crypto {

int RandomBytes(uint8_t* buffer, size_t count, bool privateGenerator) {
  if (count == 0) return 1;
  if (buffer == nullptr) return 0;
  const int ok = privateGenerator ? RAND_priv_bytes_ex(CryptoLibraryContext(), buffer, count, 0)
                                  : RAND_bytes_ex(CryptoLibraryContext(), buffer, count, 0);
  if (ok != 1) {
    SecureZero(buffer, count);
    return 0;
  }
  return 1;
}

}  // namespace kalshift::crypto
