/*
 * Decrypts the new file into a hash and compares digest, length and stored name with those
 * recorded from the old file.
 */
#include "tool/NewFileCheck.h"

#include <openssl/crypto.h>

namespace kalshift::tool {

bool NewFileMatches(v2::KalmorV2File& checker, const char* path, const foundation::ByteBuffer& secret,
                    const PlainDataSummary& expected) {
  crypto::HashSink checked;
  checker.sink = &checked;
  uint8_t digest[crypto::HashSink::kDigestLength] = {};
  const bool read =
      checker.Open(path) && checker.UnlockWithSecret(secret) && checker.Decrypt() && checked.Final(digest);
  // The sink is a local of this function while the checker lives on, so the pointer must not stay
  // behind.
  checker.sink = nullptr;  // the hash ends here
  return read && checked.byteCount == expected.byteCount &&
         CRYPTO_memcmp(expected.digest, digest, sizeof digest) == 0 && checker.StoredName() == expected.storedName;
}

}  // namespace kalshift::tool
