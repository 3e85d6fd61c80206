#include "tool/Switches.h"

#include <climits>
#include <cstring>

#include "crypto/RsaErrors.h"
#include "foundation/Paths.h"
#include "foundation/UString.h"
#include "smart_card/CardSettings.h"
#include "tool/HelpText.h"
#include "tool/MigrateSettings.h"
#include "tool/Output.h"
#include "tool/ProgramInfo.h"
#include "tool/SecretInput.h"
#include "v1/ErrorNames.h"
#include "v1/KeyFileReaders.h"

namespace {

// Removes leading and trailing runs of `c`; a trailing run never takes the
// value's first character.
void TrimRun(UString& value, char c) {
  value.TrimLeft(c);
  uint32_t n = value.Length();
  uint32_t keep = n;
  while (keep > 1 && value.Text()[keep - 1] == c) --keep;
  if (keep < n) value.EraseAt(keep, n - keep);
}

// Switch values may be secrets: wiped on every way out of the parser.
struct WipeOnExit {
  UString& value;
  ~WipeOnExit() { value.Clear(true); }
};

bool Fail(const UString& message) {
  ErrLine(message);
  return false;
}
bool Fail(const char* message) {
  ErrLine(message);
  return false;
}

bool RequireValue(const UString& name, const UString& value) {
  if (!value.IsEmpty()) return true;
  UString m;
  m << "ERROR: --" << name << " requires an input argument";
  return Fail(m);
}

bool SwitchOutdir(const UString& value) {
  MigrateSettings& s = Settings();
  if (value.IsEmpty()) return Fail("ERROR: --outdir requires an input argument");
  s.outputDir = value;
  if (!FileExists(value.Text()) && MakeDirectoryTree(value.Text()) != 0) {
    UString m;
    m << "ERROR: Error making directory " << value;
    return Fail(m);
  }
  if (IsDirectory(value.Text())) return true;
  if (!FileExists(value.Text())) {
    UString m;
    m << "ERROR: Error making directory " << value;
    return Fail(m);
  }
  ErrLine("ERROR: Bad output DIR specified");
  UString m;
  m << value << " is a file name";
  return Fail(m);
}

bool SwitchKey(const UString& value) {
  MigrateSettings& s = Settings();
  if (value.IsEmpty()) return Fail("ERROR: --key requires an input argument");
  s.keyFilePath = value;
  if (!FileExists(value.Text()) || IsDirectory(value.Text())) {
    UString m;
    m << "ERROR: Key file " << value << " does not exist or cannot be read";
    return Fail(m);
  }
  UString error;
  if (ReadKeyFile(value.Text(), s.keyFileBytes, error, 0) != 0) {
    UString m;
    m << "ERROR: " << error;
    return Fail(m);
  }
  s.keyFileMode = 1;
  return true;
}

bool SwitchRsaKey(const UString& value) {
  MigrateSettings& s = Settings();
  if (value.IsEmpty()) return Fail("ERROR: --rsa-key missing filename: --rsa-key=/$HOME/keys/rsa_key.pem");
  s.rsaKeyPath = value;
  if (!FileExists(value.Text()) || IsDirectory(value.Text())) {
    UString m;
    m << "ERROR: Private RSA key file " << value << " does not exist or cannot be read";
    return Fail(m);
  }
  int code = ReadRsaKeyFile(value.Text(), s.rsaKeyBytes, MigrateSettings::kRsaKeyLimit, &s.rsaKeyEncrypted);
  if (code != 0) {
    UString m;
    m << "ERROR: " << RsaErrorName(code);
    return Fail(m);
  }
  s.rsaKeyMode = 1;
  return true;
}

bool SwitchSecretFromSource(const UString& name, const UString& value, UString& out) {
  if (!RequireValue(name, value)) return false;
  return ReadSecretSwitch(name.Text(), value.Text(), out) == 0;
}

}  // namespace

int ReadSwitchNumber(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

bool ParseSwitch(char* argument) {
  if (argument == nullptr || argument[0] != '-') return false;
  bool accepted = true;
  switch (argument[1]) {
    case '-': {
      const char* text = argument + 2;
      while (*text == '-') ++text;
      accepted = ParseLongSwitch(text);
      break;
    }
    case '?':
    case 'h':
    case 'H':
      PrintHelp();
      return false;
    case 'o':
    case 'O':
      Settings().overwrite = 1;
      break;
    case 'R':
      Settings().recursive = 1;
      break;
    case 'd':
      Program().verbose = 1;
      Settings().debug = 1;
      break;
    case 'v':
      Program().verbose = 1;
      break;
    default: {
      UString m;
      m << "ERROR: Unknown switch " << argument;
      ErrLine(m);
      ErrLine("Exiting...");
      return false;
    }
  }
  if (accepted) argument[0] = '\0';
  return accepted;
}

bool ParseLongSwitch(const char* text) {
  MigrateSettings& s = Settings();
  CardSettings& card = Cards();
  UString name;
  UString value;
  WipeOnExit wipeValue{value};
  const char* eq = std::strchr(text, '=');
  if (eq != nullptr) {
    name.Assign(text, static_cast<uint32_t>(eq - text));
    if (eq == text) name = "";
    value = eq + 1;
  } else {
    name = text;
  }
  TrimRun(value, ' ');
  TrimRun(value, '"');
  TrimRun(value, '\'');
  name.ToLower();

  if (name == "help" || name == "?") {
    PrintHelp();
    return false;
  }
  if (name == "version" || name == "ver") {
    PrintVersion();
    return false;
  }

  bool ok = true;
  if (name == "debug") {
    if (!value.IsEmpty()) {
      int level = ReadSwitchNumber(value.Text());
      if (level < 1) return Fail("ERROR: Invalid value passed to --debug");
      s.debugLevel = level;
    }
    Program().verbose = 1;
    s.debug = 1;
  } else if (name == "verbose") {
    Program().verbose = 1;
  } else if (name == "check") {
    s.formatCheck = 1;
  } else if (name == "outdir") {
    ok = SwitchOutdir(value);
  } else if (name == "iter") {
    int n = ReadSwitchNumber(value.Text());
    if (value.IsEmpty() || n < 1) return Fail("ERROR: --iter requires a number: --iter=1000");
    s.oldIterations = n;
  } else if (name == "new-iter") {
    int n = ReadSwitchNumber(value.Text());
    if (n < MigrateSettings::kMinNewIterations || n > MigrateSettings::kMaxNewIterations) {
      UString m;
      m << "ERROR: --new-iter must be " << static_cast<uint32_t>(MigrateSettings::kMinNewIterations) << " to "
        << static_cast<uint32_t>(MigrateSettings::kMaxNewIterations);
      return Fail(m);
    }
    s.newIterations = n;
  } else if (name == "fips") {
    s.fipsMode = 1;
  } else if (name == "no-fips") {
    s.fipsMode = 2;
  } else if (name == "allow-unencrypted") {
    s.allowUnencrypted = 1;
  } else if (name == "rsa-key-passphrase") {
    if (value.IsEmpty()) return Fail("ERROR: --rsa-key-passphrase requires an input argument");
    WarnSecretOnCommandLine("--rsa-key-passphrase", "--rsa-key-passphrase-file or --rsa-key-passphrase-fd");
    s.rsaPassphrase.Clear(true);
    s.rsaPassphrase.Append(value);
  } else if (name == "rsa-key-passphrase-file" || name == "rsa-key-passphrase-fd") {
    ok = SwitchSecretFromSource(name, value, s.rsaPassphrase);
  } else if (name == "password-file" || name == "password-fd") {
    ok = SwitchSecretFromSource(name, value, s.password);
    if (ok) s.passwordMode = 1;
  } else if (name == "password") {
    if (!value.IsEmpty()) {
      WarnSecretOnCommandLine("--password", "--password-file or --password-fd");
      s.password.Clear(true);
      s.password.Append(value);
    }
    s.passwordMode = 1;
  } else if (name == "key") {
    ok = SwitchKey(value);
  } else if (name == "rsa-key") {
    ok = SwitchRsaKey(value);
  } else if (name == "rsa-key-username") {
    if (value.IsEmpty()) return Fail("ERROR: --rsa-key-username missing name: --rsa-key-username=$(whoami)");
    s.rsaUserName = value;
  } else if (name == "smartcard-cert") {
    s.smartCardMode = 1;
  } else if (name == "smartcard-username") {
    if (value.IsEmpty()) return Fail("ERROR: --smartcard-username missing name: --smartcard-username=$(whoami)");
    s.smartCardUserName = value;
  } else if (name == "smartcard-cert-id") {
    if (value.IsEmpty()) return Fail("ERROR: --smartcard-cert-id missing ID: --smartcard-cert-id=01");
    if (value.Length() > CardSettings::kCertIdField - 1) {
      UString m;
      m << "ERROR: --smartcard-cert-id is longer than " << (CardSettings::kCertIdField - 1) << " characters";
      return Fail(m);
    }
    card.SetCertificateId(value.Text());
  } else if (name == "smartcard-engine") {
    if (value.IsEmpty()) {
      UString m;
      m << "ERROR: --smartcard-engine missing path: --smartcard-engine=" << DefaultEnginePath();
      return Fail(m);
    }
    card.SetEnginePath(value.Text());
    ErrLine("NOTE: --smartcard-engine is ignored, this build loads the PKCS#11 provider module directly");
  } else if (name == "smartcard-provider") {
    if (value.IsEmpty()) {
      UString m;
      m << "ERROR: --smartcard-provider missing path: --smartcard-provider=" << DefaultProviderPath();
      return Fail(m);
    }
    card.SetProviderPath(value.Text());
  } else if (name == "smartcard-pin") {
    if (value.IsEmpty()) return Fail("ERROR: --smartcard-pin missing pin number: --smartcard-pin=12345");
    WarnSecretOnCommandLine("--smartcard-pin", "--smartcard-pin-file or --smartcard-pin-fd");
    card.SetPin(value.Text());
  } else if (name == "smartcard-pin-file" || name == "smartcard-pin-fd") {
    UString pin;
    ok = SwitchSecretFromSource(name, value, pin);
    if (ok) card.SetPin(pin.Text());
    pin.Clear(true);
  } else if (name == "smartcard-slot") {
    uint32_t slot = 0;
    if (!ParseSlotNumber(value.Text(), &slot)) {
      return Fail("ERROR: --smartcard-slot needs a slot ID: --smartcard-slot=1 or --smartcard-slot=0x4");
    }
    card.slotChosen = 1;
    card.slot = slot;
  } else if (name == "smartcard-allow-pin-count-low") {
    card.allowLowPinCount = 1;
  } else if (name == "smartcard-allow-final-try") {
    card.allowLowPinCount = 1;
    card.allowFinalTry = 1;
  } else {
    UString m;
    m << "Unknown or invalid --" << name;
    ErrLine(m);
    ErrLine("Exiting...");
    return false;
  }
  return ok;
}
