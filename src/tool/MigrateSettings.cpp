#include "tool/MigrateSettings.h"

#include <openssl/crypto.h>

void MigrateSettings::WipeSecrets() {
  keyFileBytes.Clear(true);
  password.Clear(true);
  OPENSSL_cleanse(rsaKeyBytes, sizeof rsaKeyBytes);
  rsaKeyLength = 0;
  rsaPassphrase.Clear(true);
}

MigrateSettings& Settings() {
  static MigrateSettings settings;
  return settings;
}
