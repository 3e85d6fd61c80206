// A SoftHSM2 token store of one test: a temporary directory with its own
// softhsm2.conf and token directory, reached by the real SoftHSM2 module.
// Tokens are made with softhsm2-util and keys put on them with OpenSC's
// pkcs11-tool, both run without standard input.
//
//   SoftHsm hsm;
//   ASSERT_TRUE(hsm.Ready()) << hsm.Error();
//   std::optional<unsigned long> slot = hsm.InitToken("alice card", "123456");
//   ASSERT_TRUE(slot && hsm.ImportKeyPair(*slot, "123456", "01", "alice key", SharedTestRsaKey(0)))
//       << hsm.Error();
//   ProcessOptions options;
//   options.environment = hsm.Environment();
//
// While the object lives, SOFTHSM2_CONF of the test process names its
// configuration; the destructor puts back the value it had before.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestRsaKeys.h"

class SoftHsm {
 public:
  SoftHsm();
  ~SoftHsm();
  SoftHsm(const SoftHsm&) = delete;
  SoftHsm& operator=(const SoftHsm&) = delete;

  // The SoftHSM2 PKCS#11 module of this machine, or "" when it is not
  // installed.
  static std::string ModulePath();

  // True when the module, softhsm2-util and pkcs11-tool are installed and
  // the configuration was written; otherwise Error() says what is missing.
  bool Ready() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  const std::string& ConfigPath() const { return configPath_; }
  // SOFTHSM2_CONF for a child process (ProcessOptions::environment).
  std::map<std::string, std::optional<std::string>> Environment() const;

  // Initialises the free token with `label`, the user PIN `pin` and an SO
  // PIN of its own.  The slot ID the token now has, or nullopt.
  std::optional<unsigned long> InitToken(const std::string& label, const std::string& pin);

  // Puts `pair` on the token in `slot` as a private and a public key object,
  // both with CKA_ID `idHex` (hexadecimal digits) and CKA_LABEL `label`.
  bool ImportKeyPair(unsigned long slot, const std::string& pin, const std::string& idHex,
                     const std::string& label, const TestRsaKeyPair& pair);

  // Makes a 2048-bit RSA key pair on the token itself (the private key never
  // leaves it) and returns its public key as PEM ("PUBLIC KEY"), or "".
  std::string GenerateKeyPair(unsigned long slot, const std::string& pin, const std::string& idHex,
                              const std::string& label);

  // The slot of the token labelled `label` ("" for SoftHSM2's free,
  // uninitialised token, which is always present in a slot of its own).
  std::optional<unsigned long> SlotOf(const std::string& label);

 private:
  // Runs softhsm2-util or pkcs11-tool; false with error_ set when it fails.
  bool Tool(const std::string& program, const std::vector<std::string>& args, std::string* out = nullptr);
  std::vector<std::string> TokenArgs(unsigned long slot, const std::string& pin) const;

  TempDir dir_;
  std::string configPath_;
  std::string error_;
  std::optional<std::string> savedConf_;
};
