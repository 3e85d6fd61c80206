// Start-up and stop of the program's cryptography: one OpenSSL library
// context of our own with its providers, the FIPS decision, and the status
// line of the version report.  Every cipher, digest, MAC, key derivation,
// RSA operation and random draw is fetched from CryptoLibraryContext().
//
// The state is process-wide and belongs to the main thread.
#pragma once

#include <openssl/types.h>

#include "foundation/UString.h"

namespace kalshift::crypto {

// FIPS choices, the `fipsMode` setting of the command line.
constexpr int kFipsAutomatic = 0;  // KALMOR_FIPS or the system decides
constexpr int kFipsOn = 1;         // --fips
constexpr int kFipsOff = 2;        // --no-fips

// Stops any earlier start, decides on FIPS mode from `choice` and the
// system policy, creates the library context and loads its providers.
// `packageDirectory` is the directory of the parts installed with the
// program (its FIPS provider module and the fipsmodule.cnf that
// `openssl fipsinstall` wrote for it), or empty: in FIPS mode the provider
// is looked for there unless OPENSSL_MODULES names another directory, and
// loaded with the settings of that fipsmodule.cnf unless OPENSSL_CONF names
// a configuration file.
// 1 on success; 0 with the reason in `error` (replaced), everything stopped.
[[nodiscard]] int StartCrypto(int choice, const foundation::UString& packageDirectory, foundation::UString& error);

// Undoes StartCrypto: restores the fips property of OpenSSL's built-in
// default context, unloads the providers and frees the library context.
// Safe when never started and when called more than once.
void StopCrypto();

// 1 after a successful start in FIPS mode, else 0.
[[nodiscard]] int IsFipsMode();

// 1 when the system asks for FIPS mode: KALMOR_FIPS is exactly "1", the
// system FIPS switch is on, or OpenSSL's built-in default context is already
// in FIPS mode (for instance through OpenSSL's configuration file).  While
// started, the decision recorded at the start.
[[nodiscard]] int DetectFipsPolicy();

// "FIPS mode on|off, provider: <name> <version>" (or "FIPS mode off, crypto
// not initialized"), then a line naming the OpenSSL release we build with.
foundation::UString CryptoStatusText();

// The program's library context; null while stopped.
OSSL_LIB_CTX* CryptoLibraryContext();

}  // namespace kalshift::crypto
