// OpenSSL configurations for tests that need the real FIPS provider.
#pragma once

#include <map>
#include <optional>
#include <string>

// Writes an openssl.cnf under `dir` that includes the FIPS module's
// configuration and activates the "fips" and "base" providers.  Returns the
// environment (OPENSSL_CONF, OPENSSL_MODULES) that makes OpenSSL use it.
std::map<std::string, std::optional<std::string>> FipsEnvironment(const std::string& dir);

// The OpenSSL prefix of the program under test (for the Windows build
// KALSHIFT_TEST_WINDOWS_OPENSSL) and its module directory.
std::string OpenSslPrefix();
std::string OpenSslModulesDir();
