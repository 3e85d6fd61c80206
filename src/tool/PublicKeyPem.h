// The public half of the private RSA key given with --rsa-key.
#pragma once

#include "foundation/ByteBuffer.h"
#include "tool/MigrateSettings.h"

namespace kalshift::tool {

// Loads the private key of --rsa-key in `settings` (with its passphrase
// when one was given) and writes its public half as a "PUBLIC KEY" PEM
// block into `out`.  False when the key cannot be read or written; `out` is
// then empty.
[[nodiscard]] bool PublicKeyPem(const MigrateSettings& settings, foundation::ByteBuffer& out);

}  // namespace kalshift::tool
