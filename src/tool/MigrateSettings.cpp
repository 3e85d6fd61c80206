#include "tool/MigrateSettings.h"

namespace kalshift::tool {

void MigrateSettings::WipeSecrets() {
  keyFileBytes.Clear(true);
  password.Clear(true);
  rsaKeyBytes.Release();
  rsaPassphrase.Clear(true);
}

MigrateSettings& Settings() {
  static MigrateSettings settings;
  return settings;
}

}  // namespace kalshift::tool
