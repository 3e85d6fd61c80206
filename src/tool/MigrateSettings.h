// Every switch value and credential of one run.
#pragma once

#include <cstdint>

#include "crypto/CryptoStartup.h"
#include "crypto/RsaPem.h"
#include "foundation/ByteBuffer.h"
#include "foundation/UString.h"
#include "foundation/zqList.h"

namespace kalshift::tool {

struct MigrateSettings {
  static constexpr int kDefaultOldIterations = 1000;
  static constexpr int kDefaultNewIterations = 600000;
  static constexpr int kMinNewIterations = 1000;
  static constexpr int kMaxNewIterations = 10000000;
  static constexpr uint32_t kRsaKeyLimit = 65536;
  static constexpr int kMaxJobs = 256;

  int debug = 0;
  int debugLevel = 1;
  int recursive = 0;
  int overwrite = 0;
  int allowUnencrypted = 0;
  int formatCheck = 0;
  int dryRun = 0;  // --dry-run: every check of a conversion, nothing written
  int removeLeftovers = 0;  // remove what interrupted runs left (LeftoverFile.h)
  int fipsMode = crypto::kFipsAutomatic;  // or kFipsOn, kFipsOff
  int oldIterations = kDefaultOldIterations;
  int newIterations = kDefaultNewIterations;
  int jobs = 1;  // worker processes; 0: one per online processor
  foundation::UString outputDir;
  foundation::UString reportPath;  // --report: the run's record goes to this new file
  // --files-from: lists of names to convert, in the order given ("-" for
  // standard input); --null: their names end with a zero byte, not a line end.
  foundation::zqList<foundation::UString> fileLists;
  int nullSeparated = 0;
  // The switch that read a secret from standard input ("--password-fd=0"),
  // or empty: standard input cannot also be a list.
  foundation::UString secretFromStandardInput;
  int passwordMode = 0;
  foundation::UString password{foundation::kLockedStorage};  // secret
  int keyFileMode = 0;
  foundation::UString keyFilePath;
  foundation::ByteBuffer keyFileBytes{foundation::kLockedStorage};  // secret
  int rsaKeyMode = 0;
  foundation::UString rsaKeyPath;
  foundation::ByteBuffer rsaKeyBytes{foundation::kLockedStorage};  // secret, the whole key file
  int rsaKeyEncrypted = 0;
  foundation::UString rsaPassphrase{foundation::kLockedStorage};  // secret
  foundation::UString rsaUserName;
  int smartCardMode = 0;
  foundation::UString smartCardUserName;

  // The RSA key passphrase, every byte of it; none when it is empty.
  crypto::PemPassphrase RsaKeyPassphrase() const {
    return rsaPassphrase.IsEmpty() ? crypto::PemPassphrase()
                                   : crypto::PemPassphrase(rsaPassphrase.Text(), rsaPassphrase.Length());
  }

  // Overwrites every secret held here.
  void WipeSecrets();
};


}  // namespace kalshift::tool
