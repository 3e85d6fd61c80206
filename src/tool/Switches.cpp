#include "tool/Switches.h"

#include <climits>
#include <cstring>

#include "crypto/CryptoStartup.h"
#include "crypto/RsaErrors.h"
#include "foundation/Paths.h"
#include "foundation/SystemReason.h"
#include "foundation/UString.h"
#include "smart_card/CardSettings.h"
#include "tool/HelpText.h"
#include "tool/MigrateSettings.h"
#include "tool/Output.h"
#include "tool/ProgramInfo.h"
#include "tool/SecretInput.h"
#include "v1/ErrorNames.h"
#include "v1/KeyFileReaders.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;
using namespace kalshift::v1;
using namespace kalshift::smart_card;

namespace kalshift::tool {

namespace {

// A long switch's handler gets the switch name in lower case and its value
// with the surrounding blanks and quotes removed.  True when the switch was
// accepted; false after an error message, the help text or the version
// report, which all end the parsing of the command line.
using SwitchHandler = bool (*)(SwitchTarget& t, const UString& name, const UString& value);

struct LongSwitch {
  const char* name;
  const char* alias;  // a second name, or null
  SwitchHandler handle;
};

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

// Decimal reading of switch values: blanks, optional sign, digits; no
// digits gives 0; saturates at the int range.  False when anything but
// blanks follows the number ("1000abc"), which the switch then refuses.
[[nodiscard]] bool ReadSwitchNumber(const char* text, int& number) {
  number = 0;
  if (text == nullptr) return true;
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
  number = static_cast<int>(value);
  while (*text == ' ' || *text == '\t') ++text;
  return *text == '\0';
}

// A list and a secret cannot both be read from standard input.  The
// refusal comes with the second of the two switches: before any list is
// read, and before the secret is read when the list was named first.
bool RefuseBothOnStandardInput(const UString& secretSwitch) {
  UString m;
  m << "ERROR: --files-from=- and " << secretSwitch
    << " cannot both read standard input; give the list or the secret another way";
  return Fail(m);
}

bool ListFromStandardInput(const MigrateSettings& s) {
  for (auto* n = s.fileLists.head; n != nullptr; n = n->next) {
    if (n->element == "-") return true;
  }
  return false;
}

// Reads the secret of a -file or -fd switch into `out`.
bool SecretFromSource(SwitchTarget& t, const UString& name, const UString& value, UString& out) {
  if (!RequireValue(name, value)) return false;
  int fd = -1;
  if (name.Find("-fd") != 0xFFFFFFFF && ParseFd(value.Text(), &fd) && fd == 0) {
    UString given;
    given << "--" << name << "=" << value;
    if (ListFromStandardInput(t.settings)) return RefuseBothOnStandardInput(given);
    t.settings.secretFromStandardInput = given;
  }
  return ReadSecretSwitch(name.Text(), value.Text(), out) == 0;
}

// ---------------------------------------------------------------- reports

bool Help(SwitchTarget& t, const UString&, const UString&) {
  PrintHelp(t.program, t.settings.fipsMode, t.card);
  return false;
}

bool Version(SwitchTarget& t, const UString&, const UString&) {
  PrintVersion(t.program, t.settings.fipsMode, t.card);
  return false;
}

// ---------------------------------------------------------------- the run

bool Debug(SwitchTarget& t, const UString&, const UString& value) {
  if (!value.IsEmpty()) {
    int level = 0;
    if (!ReadSwitchNumber(value.Text(), level) || level < 1) return Fail("ERROR: Invalid value passed to --debug");
    t.settings.debugLevel = level;
  }
  t.program.verbose = 1;
  t.settings.debug = 1;
  return true;
}

bool Verbose(SwitchTarget& t, const UString&, const UString&) {
  t.program.verbose = 1;
  return true;
}

bool Check(SwitchTarget& t, const UString&, const UString&) {
  t.settings.formatCheck = 1;
  return true;
}

bool DryRun(SwitchTarget& t, const UString&, const UString&) {
  t.settings.dryRun = 1;
  return true;
}

bool Report(SwitchTarget& t, const UString& name, const UString& value) {
  if (!RequireValue(name, value)) return false;
  t.settings.reportPath = value;
  return true;
}

bool FilesFrom(SwitchTarget& t, const UString& name, const UString& value) {
  if (!RequireValue(name, value)) return false;
  if (value == "-" && !t.settings.secretFromStandardInput.IsEmpty()) {
    return RefuseBothOnStandardInput(t.settings.secretFromStandardInput);
  }
  if (t.settings.fileLists.Add(value) != nullptr) return true;
  UString m;
  m << "ERROR: Out of memory adding the list " << PrintableName(value);
  return Fail(m);
}

bool NullSeparated(SwitchTarget& t, const UString&, const UString&) {
  t.settings.nullSeparated = 1;
  return true;
}

bool RemoveLeftovers(SwitchTarget& t, const UString&, const UString&) {
  t.settings.removeLeftovers = 1;
  return true;
}

// The directory is made once the command line is read (OutputDirectory.h).
bool Outdir(SwitchTarget& t, const UString& name, const UString& value) {
  if (!RequireValue(name, value)) return false;
  t.settings.outputDir = value;
  return true;
}

bool Iterations(SwitchTarget& t, const UString&, const UString& value) {
  int n = 0;
  const bool whole = ReadSwitchNumber(value.Text(), n);
  if (value.IsEmpty() || !whole || n < 1) return Fail("ERROR: --iter requires a number: --iter=1000");
  t.settings.oldIterations = n;
  return true;
}

bool NewIterations(SwitchTarget& t, const UString&, const UString& value) {
  int n = 0;
  const bool whole = ReadSwitchNumber(value.Text(), n);
  if (!whole || n < MigrateSettings::kMinNewIterations || n > MigrateSettings::kMaxNewIterations) {
    UString m;
    m << "ERROR: --new-iter must be " << MigrateSettings::kMinNewIterations << " to "
      << MigrateSettings::kMaxNewIterations;
    return Fail(m);
  }
  t.settings.newIterations = n;
  return true;
}

// 0 stands for one worker per processor, so a value without digits, which
// would read as 0, is refused.
bool Jobs(SwitchTarget& t, const UString&, const UString& value) {
  const char* text = value.Text();
  while (*text == ' ' || *text == '\t' || *text == '+') ++text;
  int n = 0;
  const bool whole = ReadSwitchNumber(value.Text(), n);
  if (*text < '0' || *text > '9' || !whole || n < 0) return Fail("ERROR: --jobs requires a number: --jobs=4");
  if (n > MigrateSettings::kMaxJobs) {
    UString m;
    m << "ERROR: --jobs must be 0 to " << MigrateSettings::kMaxJobs;
    return Fail(m);
  }
  t.settings.jobs = n;
  return true;
}

bool Fips(SwitchTarget& t, const UString&, const UString&) {
  t.settings.fipsMode = kFipsOn;
  return true;
}

bool NoFips(SwitchTarget& t, const UString&, const UString&) {
  t.settings.fipsMode = kFipsOff;
  return true;
}

bool AllowUnencrypted(SwitchTarget& t, const UString&, const UString&) {
  t.settings.allowUnencrypted = 1;
  return true;
}

// ---------------------------------------------------------------- password and key file

bool PasswordFromSource(SwitchTarget& t, const UString& name, const UString& value) {
  if (!SecretFromSource(t, name, value, t.settings.password)) return false;
  t.settings.passwordMode = 1;
  return true;
}

// Without a value the password is asked for once the switches are read.
bool Password(SwitchTarget& t, const UString&, const UString& value) {
  if (!value.IsEmpty()) {
    WarnSecretOnCommandLine("--password", "--password-file or --password-fd");
    t.settings.password.Clear(true);
    t.settings.password.Append(value);
  }
  t.settings.passwordMode = 1;
  return true;
}

bool KeyFile(SwitchTarget& t, const UString& name, const UString& value) {
  MigrateSettings& s = t.settings;
  if (!RequireValue(name, value)) return false;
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
  // An empty key would fail every file as a short secret; it is refused
  // here, once.
  if (s.keyFileBytes.Length() == 0) {
    UString m;
    m << "ERROR: Key file " << value << " is empty";
    return Fail(m);
  }
  s.keyFileMode = 1;
  return true;
}

// ---------------------------------------------------------------- RSA key

bool RsaKeyPassphrase(SwitchTarget& t, const UString& name, const UString& value) {
  if (!RequireValue(name, value)) return false;
  WarnSecretOnCommandLine("--rsa-key-passphrase", "--rsa-key-passphrase-file or --rsa-key-passphrase-fd");
  t.settings.rsaPassphrase.Clear(true);
  t.settings.rsaPassphrase.Append(value);
  return true;
}

bool RsaKeyPassphraseFromSource(SwitchTarget& t, const UString& name, const UString& value) {
  return SecretFromSource(t, name, value, t.settings.rsaPassphrase);
}

bool RsaKey(SwitchTarget& t, const UString&, const UString& value) {
  MigrateSettings& s = t.settings;
  if (value.IsEmpty()) return Fail("ERROR: --rsa-key missing filename: --rsa-key=/$HOME/keys/rsa_key.pem");
  s.rsaKeyPath = value;
  if (!FileExists(value.Text()) || IsDirectory(value.Text())) {
    UString m;
    m << "ERROR: Private RSA key file " << value << " does not exist or cannot be read";
    return Fail(m);
  }
  int systemError = 0;
  int code =
      ReadRsaKeyFile(value.Text(), s.rsaKeyBytes, MigrateSettings::kRsaKeyLimit, &s.rsaKeyEncrypted, &systemError);
  if (code != 0) {
    // The code's name, then the file and what is wrong with it.
    UString m;
    m << "ERROR: " << RsaErrorName(code) << ": private RSA key file " << PrintableName(value);
    if (code == RSA_ERROR_KEY_BUFFER_OVERFLOW) {
      m << " is larger than " << MigrateSettings::kRsaKeyLimit << " bytes, the most a key file may hold";
    }
    AppendSystemReason(m, systemError);
    return Fail(m);
  }
  s.rsaKeyMode = 1;
  return true;
}

bool RsaKeyUserName(SwitchTarget& t, const UString&, const UString& value) {
  if (value.IsEmpty()) return Fail("ERROR: --rsa-key-username missing name: --rsa-key-username=$(whoami)");
  t.settings.rsaUserName = value;
  return true;
}

// ---------------------------------------------------------------- smart card

bool SmartCard(SwitchTarget& t, const UString&, const UString&) {
  t.settings.smartCardMode = 1;
  return true;
}

bool SmartCardUserName(SwitchTarget& t, const UString&, const UString& value) {
  if (value.IsEmpty()) return Fail("ERROR: --smartcard-username missing name: --smartcard-username=$(whoami)");
  t.settings.smartCardUserName = value;
  return true;
}

bool SmartCardCertificateId(SwitchTarget& t, const UString&, const UString& value) {
  if (value.IsEmpty()) return Fail("ERROR: --smartcard-cert-id missing ID: --smartcard-cert-id=01");
  // The field keeps one byte for its terminator.
  if (value.Length() > CardSettings::kCertIdField - 1) {
    UString m;
    m << "ERROR: --smartcard-cert-id is longer than " << (CardSettings::kCertIdField - 1) << " characters";
    return Fail(m);
  }
  t.card.SetCertificateId(value.Text());
  return true;
}

// Accepted so that existing command lines keep working; the path is kept
// but nothing loads it.
bool SmartCardEngine(SwitchTarget& t, const UString&, const UString& value) {
  if (value.IsEmpty()) {
    UString m;
    m << "ERROR: --smartcard-engine missing path: --smartcard-engine=" << DefaultEnginePath();
    return Fail(m);
  }
  t.card.SetEnginePath(value.Text());
  ErrLine("NOTE: --smartcard-engine is ignored, this build loads the PKCS#11 provider module directly");
  return true;
}

bool SmartCardProvider(SwitchTarget& t, const UString&, const UString& value) {
  if (value.IsEmpty()) {
    UString m;
    m << "ERROR: --smartcard-provider missing path: --smartcard-provider=" << DefaultProviderPath();
    return Fail(m);
  }
  t.card.SetProviderPath(value.Text());
  return true;
}

bool SmartCardPin(SwitchTarget& t, const UString&, const UString& value) {
  if (value.IsEmpty()) return Fail("ERROR: --smartcard-pin missing pin number: --smartcard-pin=12345");
  WarnSecretOnCommandLine("--smartcard-pin", "--smartcard-pin-file or --smartcard-pin-fd");
  t.card.SetPin(value.Text());
  return true;
}

bool SmartCardPinFromSource(SwitchTarget& t, const UString& name, const UString& value) {
  UString pin(kLockedStorage);
  bool ok = SecretFromSource(t, name, value, pin);
  if (ok) t.card.SetPin(pin.Text());
  pin.Clear(true);
  return ok;
}

bool SmartCardSlot(SwitchTarget& t, const UString&, const UString& value) {
  uint32_t slot = 0;
  if (!ParseSlotNumber(value.Text(), &slot)) {
    return Fail("ERROR: --smartcard-slot needs a slot ID: --smartcard-slot=1 or --smartcard-slot=0x4");
  }
  t.card.slotChosen = 1;
  t.card.slot = slot;
  return true;
}

bool SmartCardAllowLowPinCount(SwitchTarget& t, const UString&, const UString&) {
  t.card.allowLowPinCount = 1;
  return true;
}

// The final try implies the low-count override.
bool SmartCardAllowFinalTry(SwitchTarget& t, const UString&, const UString&) {
  t.card.allowLowPinCount = 1;
  t.card.allowFinalTry = 1;
  return true;
}

// Names in lower case; the command line's are compared case-insensitively.
const LongSwitch kLongSwitches[] = {
    {"help", "?", Help},
    {"version", "ver", Version},
    {"debug", nullptr, Debug},
    {"verbose", nullptr, Verbose},
    {"check", nullptr, Check},
    {"dry-run", nullptr, DryRun},
    {"report", nullptr, Report},
    {"files-from", nullptr, FilesFrom},
    {"null", nullptr, NullSeparated},
    {"outdir", nullptr, Outdir},
    {"remove-leftovers", nullptr, RemoveLeftovers},
    {"iter", nullptr, Iterations},
    {"new-iter", nullptr, NewIterations},
    {"jobs", nullptr, Jobs},
    {"fips", nullptr, Fips},
    {"no-fips", nullptr, NoFips},
    {"allow-unencrypted", nullptr, AllowUnencrypted},
    {"rsa-key-passphrase", nullptr, RsaKeyPassphrase},
    {"rsa-key-passphrase-file", "rsa-key-passphrase-fd", RsaKeyPassphraseFromSource},
    {"password-file", "password-fd", PasswordFromSource},
    {"password", nullptr, Password},
    {"key", nullptr, KeyFile},
    {"rsa-key", nullptr, RsaKey},
    {"rsa-key-username", nullptr, RsaKeyUserName},
    {"smartcard-cert", nullptr, SmartCard},
    {"smartcard-username", nullptr, SmartCardUserName},
    {"smartcard-cert-id", nullptr, SmartCardCertificateId},
    {"smartcard-engine", nullptr, SmartCardEngine},
    {"smartcard-provider", nullptr, SmartCardProvider},
    {"smartcard-pin", nullptr, SmartCardPin},
    {"smartcard-pin-file", "smartcard-pin-fd", SmartCardPinFromSource},
    {"smartcard-slot", nullptr, SmartCardSlot},
    {"smartcard-allow-pin-count-low", nullptr, SmartCardAllowLowPinCount},
    {"smartcard-allow-final-try", nullptr, SmartCardAllowFinalTry},
};

const LongSwitch* FindLongSwitch(const UString& name) {
  for (const LongSwitch& entry : kLongSwitches) {
    if (name == entry.name || (entry.alias != nullptr && name == entry.alias)) return &entry;
  }
  return nullptr;
}

// `text` is the switch after its leading dashes: a name, then optionally
// '=' and the value.
bool ParseLongSwitch(const char* text, SwitchTarget& target) {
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

  const LongSwitch* entry = FindLongSwitch(name);
  if (entry == nullptr) {
    UString m;
    m << "Unknown or invalid --" << name;
    ErrLine(m);
    ErrLine("Exiting...");
    return false;
  }
  return entry->handle(target, name, value);
}

}  // namespace

bool ParseSwitch(char* argument, SwitchTarget target) {
  if (argument == nullptr || argument[0] != '-') return false;
  bool accepted = true;
  switch (argument[1]) {
    case '-': {
      const char* text = argument + 2;
      while (*text == '-') ++text;
      accepted = ParseLongSwitch(text, target);
      break;
    }
    case '?':
    case 'h':
    case 'H':
      PrintHelp(target.program, target.settings.fipsMode, target.card);
      return false;
    case 'o':
    case 'O':
      target.settings.overwrite = 1;
      break;
    case 'R':
      target.settings.recursive = 1;
      break;
    case 'd':
      target.program.verbose = 1;
      target.settings.debug = 1;
      break;
    case 'v':
      target.program.verbose = 1;
      break;
    default: {
      // What follows '=' may be a secret given to a mistyped switch
      // ("-password=..."): only the switch itself is shown.
      const char* eq = std::strchr(argument, '=');
      UString m;
      m << "ERROR: Unknown switch ";
      m.Append(argument, eq != nullptr ? static_cast<uint32_t>(eq - argument) : 0);
      ErrLine(m);
      ErrLine("Exiting...");
      return false;
    }
  }
  if (accepted) argument[0] = '\0';
  return accepted;
}

}  // namespace kalshift::tool
