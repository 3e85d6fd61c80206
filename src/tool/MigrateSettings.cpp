#include "tool/MigrateSettings.h"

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
