/*
 * Loads the private key and hands it to the PEM writer; a failed load clears `out`, so that
 * nothing from before stays in it.
 */
#include "tool/PublicKeyPem.h"

#include "crypto/OpenSslHandles.h"
#include "crypto/RsaPem.h"
#include "tool/MigrateSettings.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace kalshift::tool {

bool PublicKeyPem(const MigrateSettings& s, ByteBuffer& out) {
  PkeyHandle key = LoadPrivateKeyPem(s.rsaKeyBytes.Data(), s.rsaKeyBytes.Length(), s.RsaKeyPassphrase());
  if (!key) {
    out.Clear(true);
    return false;
  }
  return WritePublicKeyPem(key.get(), out) == 1;
}

}  // namespace kalshift::tool
