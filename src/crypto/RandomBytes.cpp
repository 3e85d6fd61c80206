/*
 * Fills a buffer from one of OpenSSL's two generators, unless the fault hook asks for a failure.
 */
#include "crypto/RandomBytes.h"

#include <openssl/rand.h>

#include "crypto/CryptoStartup.h"
#include "foundation/SecureZero.h"
#include "platform/FaultSeam.h"

using namespace kalshift::foundation;

namespace kalshift::crypto {

int RandomBytes(uint8_t* buffer, size_t count, bool privateGenerator) {
  // Tested before the pointer, so a null buffer with count 0 succeeds.
  if (count == 0) return 1;
  if (buffer == nullptr) return 0;
  // A failure injected here stands for the generator's own.
  const int ok = platform::InjectedFault(platform::FaultOp::kRandom, nullptr, nullptr, -1, count) != 0 ? 0
                 : privateGenerator ? RAND_priv_bytes_ex(CryptoLibraryContext(), buffer, count, 0)
                                  : RAND_bytes_ex(CryptoLibraryContext(), buffer, count, 0);
  // The generators can also return -1, so anything but 1 is a failure.
  if (ok != 1) {
    SecureZero(buffer, count);
    return 0;
  }
  return 1;
}

}  // namespace kalshift::crypto
