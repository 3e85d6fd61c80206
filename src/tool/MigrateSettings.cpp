/*
 * Clears the four fields marked secret and leaves the other settings unchanged.
 */
#include "tool/MigrateSettings.h"

namespace kalshift::tool {

void MigrateSettings::WipeSecrets() {
  keyFileBytes.Clear(true);
  password.Clear(true);
  rsaKeyBytes.Release();
  rsaPassphrase.Clear(true);
}

}  // namespace kalshift::tool
