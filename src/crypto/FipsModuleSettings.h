// The settings of the FIPS provider that `openssl fipsinstall` writes for a
// module on the machine it is installed on (fipsmodule.cnf: the section
// [fips_sect] with the module's checksum, its install status and its
// self-test choices).  The program hands them to the provider when it loads
// it from its own package directory, so that no OpenSSL configuration file
// has to name them.
#pragma once

#include <openssl/params.h>

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/UString.h"

namespace kalshift::crypto {

struct FipsModuleSetting {
  std::string name;
  std::string value;
};

class FipsModuleSettings {
 public:
  // Takes the settings of [fips_sect] from the text of a fipsmodule.cnf,
  // read as OpenSSL reads its configuration files.  1, or 0 with the reason
  // in `error` (replaced) and no settings kept.
  [[nodiscard]] int Parse(const char* text, size_t size, foundation::UString& error);

  // Parse on the content of the file at `path`; the reason of a failure
  // names the file.
  [[nodiscard]] int Load(const char* path, foundation::UString& error);

  const std::vector<FipsModuleSetting>& Settings() const { return settings_; }

  // The settings as text parameters for OSSL_PROVIDER_load_ex, ended by the
  // end marker.  They point into this object: valid while it is unchanged.
  std::vector<OSSL_PARAM> Params() const;

 private:
  std::vector<FipsModuleSetting> settings_;
};

}  // namespace kalshift::crypto
