// The test PKCS#11 module (tests/card_module) from a test's side: its
// settings as a struct written to the file the module reads at
// C_Initialize, and the log of the calls it received.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "smart_card/Pkcs11.h"

// One token in one slot, with one RSA key pair (private and public key
// objects; the private key is visible only after the user's login).
struct TestCardToken {
  CK_SLOT_ID slot = 1;
  std::string label = "Test Card";
  CK_FLAGS flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_RNG;
  CK_ULONG minPinLength = 4;
  CK_ULONG maxPinLength = 8;
  bool tokenInfoFails = false;     // C_GetTokenInfo answers CKR_DEVICE_ERROR
  CK_FLAGS flagsAfterWrongPin = 0;  // added to the flags by a wrong PIN
  std::string keyId = std::string(1, '\x01');  // CKA_ID bytes
  std::string keyLabel = "Test Key";
  std::string privateKeyPem;  // PKCS#8 PEM; empty: SharedTestRsaKey(0)
  bool alwaysAuthenticate = false;
  bool alwaysAuthenticateFails = false;  // reading CKA_ALWAYS_AUTHENTICATE fails
};

// The module's answers; the defaults describe one ordinary card.
struct TestCardConfig {
  std::vector<TestCardToken> tokens{TestCardToken{}};
  std::string pin = "1234";
  CK_RV wrongPinResult = CKR_PIN_INCORRECT;
  std::optional<CK_RV> userLoginResult;     // forced for every CKU_USER login
  std::optional<CK_RV> contextLoginResult;  // forced for every CKU_CONTEXT_SPECIFIC login
  CK_RV initializeResult = CKR_OK;
  CK_RV getFunctionListResult = CKR_OK;
  std::vector<CK_MECHANISM_TYPE> refusedMechanisms;  // C_DecryptInit: CKR_MECHANISM_INVALID
  std::optional<CK_RV> decryptResult;                // forced result of C_Decrypt...
  std::optional<CK_MECHANISM_TYPE> decryptResultMechanism;  // ...only for this mechanism
  bool operationStaysActive = false;  // a failed C_Decrypt leaves the operation active
  bool rawDropsLeadingZeros = true;   // CKM_RSA_X_509 results lose leading zero bytes
};

// Writes `config` in the module's key=value form; false when it cannot.
bool WriteTestCardConfig(const TestCardConfig& config, const std::string& path);

// The lines of the module's call log; empty when there is none.
std::vector<std::string> ReadTestCardLog(const std::string& path);
// The first word of each line (the function name).
std::vector<std::string> TestCardCalls(const std::vector<std::string>& log);

// Writes the config to `dir`/card.conf and returns the environment that
// points the module at it and at the log `dir`/card.log.
std::map<std::string, std::optional<std::string>> TestCardEnvironment(const TestCardConfig& config,
                                                                       const std::string& dir);
