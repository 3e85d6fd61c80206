#include "crypto/CryptoStartup.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <vector>

#include "crypto/FipsModuleSettings.h"
#include "crypto/OpenSslErrors.h"
#include "crypto/OpenSslHandles.h"
#include "platform/Environment.h"
#include "platform/PathSeparator.h"
#include "platform/SystemFips.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;

namespace kalshift::crypto {

namespace {

constexpr unsigned long kMinimumOpenSslVersion = 0x30500000UL;  // 3.5.0
// The FIPS policy while stopped: DetectFipsPolicy looks at the system again.
constexpr int kPolicyUndecided = -1;

struct CryptoState {
  int fipsPolicy = kPolicyUndecided;
  LibraryContextHandle context;
  ProviderHandle mainProvider;            // "fips" or "default" in our context
  ProviderHandle baseProvider;            // "base", FIPS mode only
  ProviderHandle defaultContextProvider;  // "default" in OpenSSL's built-in context
  bool defaultFipsSwitchedOff = false;
  bool defaultFipsSwitchedOn = false;
  int fipsOn = 0;
  OSSL_LIB_CTX* processContext = nullptr;
};

// Process-wide: OpenSSL loads its providers (and runs the FIPS self-tests)
// once per process, not once per run.
// Never destroyed: OpenSSL tears itself down in its own exit handler, so
// freeing a context or provider from a static destructor could come too late.
// The program releases everything through StopCrypto before it ends.
CryptoState& State() {
  static CryptoState& state = *new CryptoState;
  return state;
}

void AppendVariable(UString& error, const char* name) {
  const char* value = PlatformGetEnv(name);
  error << "\n  " << name << "=" << (value != nullptr ? value : "(not set)");
}

bool IsSet(const char* name) {
  const char* value = PlatformGetEnv(name);
  return value != nullptr && *value != '\0';
}

// Loads the "fips" provider into the context: from the package directory
// with the settings fipsinstall wrote there when there is one (and the
// environment names no other place), else where OpenSSL looks by itself.
// The provider or null; a settings file that cannot be used leaves its
// reason in `settingsProblem`.
OSSL_PROVIDER* LoadFipsProvider(OSSL_LIB_CTX* context, const UString& packageDirectory, UString& settingsProblem) {
  if (packageDirectory.IsEmpty()) return OSSL_PROVIDER_load(context, "fips");
  if (!IsSet("OPENSSL_MODULES")) (void)OSSL_PROVIDER_set_default_search_path(context, packageDirectory.Text());
  if (IsSet("OPENSSL_CONF")) return OSSL_PROVIDER_load(context, "fips");

  UString path;
  path << packageDirectory << kPlatformSeparator << "fipsmodule.cnf";
  FipsModuleSettings settings;
  if (!settings.Load(path.Text(), settingsProblem)) return OSSL_PROVIDER_load(context, "fips");
  std::vector<OSSL_PARAM> params = settings.Params();
  return OSSL_PROVIDER_load_ex(context, "fips", params.data());
}

int StartFips(CryptoState& s, const UString& packageDirectory, UString& error) {
  ERR_clear_error();
  (void)OSSL_LIB_CTX_load_config(s.context.get(), nullptr);

  UString settingsProblem;
  s.mainProvider.reset(LoadFipsProvider(s.context.get(), packageDirectory, settingsProblem));
  if (!s.mainProvider) {
    error << clear << "FIPS mode: the OpenSSL FIPS provider could not be loaded. "
          << "Install the FIPS provider and run openssl fipsinstall, or use --no-fips";
    AppendVariable(error, "OPENSSL_CONF");
    AppendVariable(error, "OPENSSL_MODULES");
    if (!settingsProblem.IsEmpty()) error << "\n  " << settingsProblem;
    AppendOpenSslErrors(error);
    StopCrypto();
    return 0;
  }

  ERR_clear_error();
  if (OSSL_PROVIDER_self_test(s.mainProvider.get()) != 1) {
    error << clear << "FIPS mode: the OpenSSL FIPS provider failed its self-test";
    AppendOpenSslErrors(error);
    StopCrypto();
    return 0;
  }

  s.baseProvider.reset(OSSL_PROVIDER_load(s.context.get(), "base"));
  if (!s.baseProvider) {
    error << clear << "FIPS mode: the OpenSSL base provider could not be loaded";
    StopCrypto();
    return 0;
  }

  if (EVP_default_properties_enable_fips(s.context.get(), 1) != 1) {
    error << clear << "FIPS mode: cannot set the fips=yes default property";
    StopCrypto();
    return 0;
  }

  if (EVP_default_properties_is_fips_enabled(nullptr) == 0) {
    if (EVP_default_properties_enable_fips(nullptr, 1) != 1) {
      error << clear << "FIPS mode: cannot set the fips=yes default property";
      StopCrypto();
      return 0;
    }
    s.defaultFipsSwitchedOn = true;
  }

  s.fipsOn = 1;
  s.processContext = s.context.get();
  return 1;
}

int StartDefault(CryptoState& s, UString& error) {
  s.mainProvider.reset(OSSL_PROVIDER_load(s.context.get(), "default"));
  if (!s.mainProvider) {
    error << clear << "The OpenSSL default provider could not be loaded";
    StopCrypto();
    return 0;
  }
  (void)EVP_default_properties_enable_fips(s.context.get(), 0);

  // A built-in default context left in FIPS mode (by OpenSSL's configuration
  // file, say) would refuse what code using it asks for; open it up for the
  // run and put it back in StopCrypto.
  if (EVP_default_properties_is_fips_enabled(nullptr) != 0) {
    s.defaultContextProvider.reset(OSSL_PROVIDER_load(nullptr, "default"));
    if (s.defaultContextProvider && EVP_default_properties_enable_fips(nullptr, 0) == 1) {
      s.defaultFipsSwitchedOff = true;
    }
  }

  s.fipsOn = 0;
  s.processContext = s.context.get();
  return 1;
}

}  // namespace

int StartCrypto(int choice, const UString& packageDirectory, UString& error) {
  StopCrypto();
  CryptoState& s = State();
  s.fipsPolicy = DetectFipsPolicy();

  if (OpenSSL_version_num() < kMinimumOpenSslVersion) {
    error << clear << "This release needs OpenSSL 3.5 or later, but the OpenSSL library is "
          << OpenSSL_version(OPENSSL_VERSION) << ". Install the kalmor build for this system "
          << "(install_kalmor.sh in the Linux package picks it).";
    return 0;
  }

  int fipsWanted = 0;
  if (choice == kFipsOn) {
    fipsWanted = 1;
  } else if (choice == kFipsAutomatic) {
    fipsWanted = s.fipsPolicy;
  }

  s.context.reset(OSSL_LIB_CTX_new());
  if (!s.context) {
    error << clear << "Cannot create an OpenSSL library context";
    return 0;
  }
  return fipsWanted ? StartFips(s, packageDirectory, error) : StartDefault(s, error);
}

void StopCrypto() {
  CryptoState& s = State();
  s.processContext = nullptr;

  if (s.defaultFipsSwitchedOff) (void)EVP_default_properties_enable_fips(nullptr, 1);
  if (s.defaultFipsSwitchedOn) (void)EVP_default_properties_enable_fips(nullptr, 0);
  s.defaultFipsSwitchedOff = false;
  s.defaultFipsSwitchedOn = false;

  s.defaultContextProvider.reset();
  s.baseProvider.reset();
  s.mainProvider.reset();
  s.context.reset();

  s.fipsOn = 0;
  s.fipsPolicy = kPolicyUndecided;
}

int IsFipsMode() { return State().fipsOn; }

int DetectFipsPolicy() {
  const CryptoState& s = State();
  if (s.fipsPolicy != kPolicyUndecided) return s.fipsPolicy;

  const char* variable = PlatformGetEnv("KALMOR_FIPS");
  if (variable != nullptr && variable[0] == '1' && variable[1] == '\0') return 1;

  if (PlatformSystemFipsEnabled() == 1) return 1;

  return EVP_default_properties_is_fips_enabled(nullptr) != 0 ? 1 : 0;
}

UString CryptoStatusText() {
  const CryptoState& s = State();
  UString text;
  if (s.mainProvider) {
    const char* name = nullptr;
    const char* version = nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_ptr(OSSL_PROV_PARAM_NAME, const_cast<char**>(&name), 0),
        OSSL_PARAM_construct_utf8_ptr(OSSL_PROV_PARAM_VERSION, const_cast<char**>(&version), 0),
        OSSL_PARAM_construct_end()};
    if (OSSL_PROVIDER_get_params(s.mainProvider.get(), params) != 1) {
      name = nullptr;
      version = nullptr;
    }
    if (name == nullptr || *name == '\0') name = OSSL_PROVIDER_get0_name(s.mainProvider.get());
    text << (s.fipsOn ? "FIPS mode on" : "FIPS mode off") << ", provider: " << name;
    if (version != nullptr && *version != '\0') text << " " << version;
  } else {
    text << "FIPS mode off, crypto not initialized";
  }
  text << "\nOpenSSL build: OpenSSL " << static_cast<uint32_t>(OPENSSL_VERSION_MAJOR) << "."
       << static_cast<uint32_t>(OPENSSL_VERSION_MINOR) << "." << static_cast<uint32_t>(OPENSSL_VERSION_PATCH)
       << " LTS built in";
  return text;
}

OSSL_LIB_CTX* CryptoLibraryContext() { return State().processContext; }

}  // namespace kalshift::crypto
