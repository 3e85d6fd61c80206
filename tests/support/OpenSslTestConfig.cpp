/*
 * Writes a configuration that loads the FIPS provider and pairs it with the environment pointing
 * OpenSSL at it.
 */
#include "OpenSslTestConfig.h"

#include <fstream>

#include "ToolUnderTest.h"

std::string OpenSslPrefix() {
  // The Windows program has an OpenSSL (and a FIPS provider) of its own.
  if (TestingWindowsBuild()) return KALSHIFT_WINDOWS_OPENSSL_PREFIX;
  return KALSHIFT_OPENSSL_PREFIX;
}
std::string OpenSslModulesDir() { return OpenSslPrefix() + "/lib/ossl-modules"; }

std::map<std::string, std::optional<std::string>> FipsEnvironment(const std::string& dir) {
  std::string conf = dir + "/openssl-fips.cnf";
  std::ofstream out(conf, std::ios::trunc);
  // The first two settings must stand before any bracketed section, because OpenSSL looks up
  // openssl_conf in the default section. The included file supplies fips_sect.
  out << "config_diagnostics = 1\n"
      << "openssl_conf = openssl_init\n\n"
      << ".include " << OpenSslPrefix() << "/ssl/fipsmodule.cnf\n\n"
      << "[openssl_init]\nproviders = provider_sect\nalg_section = algorithm_sect\n\n"
      << "[provider_sect]\nfips = fips_sect\nbase = base_sect\n\n"
      << "[base_sect]\nactivate = 1\n\n"
      << "[algorithm_sect]\ndefault_properties = fips=yes\n";
  // KALMOR_FIPS is removed so that an inherited value has no effect. Leaving the function closes
  // `out`, which flushes the file before the caller uses it.
  return {{"OPENSSL_CONF", conf}, {"OPENSSL_MODULES", OpenSslModulesDir()}, {"KALMOR_FIPS", std::nullopt}};
}
