// Every switch value and credential of one run.
#pragma once

#include <cstdint>

#include "crypto/CryptoStartup.h"
#include "foundation/ByteBuffer.h"
#include "foundation/UString.h"

struct MigrateSettings {
  static constexpr int kDefaultOldIterations = 1000;
  static constexpr int kDefaultNewIterations = 600000;
  static constexpr int kMinNewIterations = 1000;
  static constexpr int kMaxNewIterations = 10000000;
  static constexpr uint32_t kRsaKeyLimit = 65536;
  static constexpr uint32_t kKeyFileLimit = 65536;

  int debug = 0;
  int debugLevel = 1;
  int recursive = 0;
  int overwrite = 0;
  int allowUnencrypted = 0;
  int formatCheck = 0;
  int fipsMode = kFipsAutomatic;  // or kFipsOn, kFipsOff
  int oldIterations = kDefaultOldIterations;
  int newIterations = kDefaultNewIterations;
  UString outputDir;
  int passwordMode = 0;
  UString password;  // secret
  int keyFileMode = 0;
  UString keyFilePath;
  ByteBuffer keyFileBytes;  // secret
  int rsaKeyMode = 0;
  UString rsaKeyPath;
  ByteBuffer rsaKeyBytes;  // secret, the whole key file
  int rsaKeyEncrypted = 0;
  UString rsaPassphrase;  // secret
  UString rsaUserName;
  int smartCardMode = 0;
  UString smartCardUserName;

  // Overwrites every secret held here.
  void WipeSecrets();
};

MigrateSettings& Settings();
