// Crypto start-up against the real OpenSSL and its real FIPS provider.  Every
// case runs in a forked child: the start-up state, the environment and
// OpenSSL's built-in default context are process-wide.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ForkRun.h"
#include "OpenSslTestConfig.h"
#include "TempDir.h"
#include "TestCommon.h"
#include "crypto/CryptoStartup.h"
#include "foundation/UString.h"
#include "platform/SystemFips.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

using Environment = std::map<std::string, std::optional<std::string>>;

// Begins with a line break because it forms the last line of the status text. The release comes
// from the headers this test is compiled with.
const std::string kBuildLine = std::string("\nOpenSSL build: OpenSSL ") + OPENSSL_VERSION_STR + " LTS built in";
const std::string kNotLoadedHead =
    "FIPS mode: the OpenSSL FIPS provider could not be loaded. "
    "Install the FIPS provider and run openssl fipsinstall, or use --no-fips";

// An openssl.cnf that makes the FIPS provider loadable: the module's own
// configuration plus "fips" and "base" activated.
std::string WriteFipsConfig(const TempDir& dir) {
  // The included file, written by openssl fipsinstall, supplies the fips_sect section that the
  // provider list refers to. The base provider adds the encoders and decoders that the FIPS
  // provider lacks.
  std::string text = "openssl_conf = openssl_init\n"
                     ".include " + OpenSslPrefix() + "/ssl/fipsmodule.cnf\n\n"
                     "[openssl_init]\nproviders = provider_sect\n\n"
                     "[provider_sect]\nfips = fips_sect\nbase = base_sect\n\n"
                     "[base_sect]\nactivate = 1\n";
  return dir.Write("openssl.cnf", text);
}

// Environment in which StartCrypto can find the FIPS provider; KALMOR_FIPS
// is removed unless a value is given.
Environment FipsReady(const TempDir& dir, std::optional<std::string> kalmorFips = std::nullopt) {
  // An entry without a value stands for a variable to be removed, so a KALMOR_FIPS set in the
  // shell that runs the tests cannot change the result.
  return {{"OPENSSL_CONF", WriteFipsConfig(dir)},
          {"OPENSSL_MODULES", OpenSslModulesDir()},
          {"KALMOR_FIPS", std::move(kalmorFips)}};
}


// Name of the provider that serves SHA-256 from `context`, or "" when none.
std::string Sha256ProviderName(OSSL_LIB_CTX* context) {
  EVP_MD* md = EVP_MD_fetch(context, "SHA256", nullptr);
  if (md == nullptr) return "";
  // The name belongs to the provider, so it is copied into a string before the digest is released.
  std::string name = OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(md));
  EVP_MD_free(md);
  return name;
}

bool CanFetchMd5(OSSL_LIB_CTX* context) {
  EVP_MD* md = EVP_MD_fetch(context, "MD5", nullptr);
  // Freeing null is allowed, so both outcomes take the same path; afterwards the pointer is only
  // compared with null, never followed.
  EVP_MD_free(md);
  // A refused fetch leaves entries in OpenSSL's error queue, which would otherwise turn up in
  // later checks of the same child.
  ERR_clear_error();
  return md != nullptr;
}

// Shared by the cases before a first start, after a stop and after a failed start, which must all
// look the same from outside.
void ExpectStopped(ChildChecks& c) {
  c.Equal(IsFipsMode(), 0, "IsFipsMode while stopped");
  c.Check(CryptoLibraryContext() == nullptr, "no library context while stopped");
  c.Equal(StdString(CryptoStatusText()), "FIPS mode off, crypto not initialized" + kBuildLine, "status while stopped");
}

TEST(CryptoStatus, BeforeAnyStartSaysNotInitializedAndNamesTheHeadersRelease) {
  EXPECT_TRUE(ChildPassed(ForkRun([](ChildChecks& c) { ExpectStopped(c); })));
}

TEST(CryptoStartFips, ChoiceOneRunsOnTheRealFipsProvider) {
  TempDir dir;
  Environment env = FipsReady(dir);
  EXPECT_TRUE(ChildPassed(ForkRun([&](ChildChecks& c) {
    ApplyEnvironment(env);
    // A successful start must leave the caller's text alone, which the check after it confirms.
    UString error("untouched");
    // Without a running library the later checks would only add noise, so the child ends here and
    // reports the start's own error text.
    if (!c.Equal(StartCrypto(kFipsOn, {}, error), 1, "StartCrypto(1): " + StdString(error))) return;
    c.Equal(StdString(error), "untouched", "error text after success");
    c.Equal(IsFipsMode(), 1, "IsFipsMode");
    OSSL_LIB_CTX* context = CryptoLibraryContext();
    if (!c.Check(context != nullptr, "library context set")) return;
    // The library runs in a context of its own, apart from the process-wide default one that other
    // users of OpenSSL in the process share.
    c.Check(context != OSSL_LIB_CTX_get0_global_default(), "a context of our own");
    c.Equal(EVP_default_properties_is_fips_enabled(context), 1, "fips=yes in our context");
    c.Equal(Sha256ProviderName(context), "fips", "SHA-256 comes from");
    // MD5 is not an approved digest, so a fetch that succeeded would mean that some provider other
    // than the FIPS one can still be reached.
    c.Check(!CanFetchMd5(context), "MD5 is refused in FIPS mode");

    std::string status = StdString(CryptoStatusText());
    // rfind with position 0 tests for a prefix only; the provider's version, which varies, follows
    // it.
    c.Check(status.rfind("FIPS mode on, provider: OpenSSL FIPS Provider", 0) == 0, "status: " + status);
    // The size is checked first because the subtraction in the next condition would wrap around
    // for a shorter text.
    c.Check(status.size() > kBuildLine.size() &&
                status.compare(status.size() - kBuildLine.size(), kBuildLine.size(), kBuildLine) == 0,
            "status ends with the build line: " + status);

    StopCrypto();
    ExpectStopped(c);
    StopCrypto();  // a second stop is harmless
    ExpectStopped(c);
  })));
}

TEST(CryptoStartFips, NonFipsStartUsesTheDefaultProvider) {
  TempDir dir;
  Environment env = FipsReady(dir);
  EXPECT_TRUE(ChildPassed(ForkRun([&](ChildChecks& c) {
    ApplyEnvironment(env);
    UString error;
    // The configuration in force activates only the fips and base providers, yet SHA-256 has to
    // come from the default provider: the explicit choice outweighs a FIPS set-up that is ready to
    // use.
    if (!c.Equal(StartCrypto(kFipsOff, {}, error), 1, "StartCrypto(2): " + StdString(error))) return;
    OSSL_LIB_CTX* context = CryptoLibraryContext();
    c.Equal(Sha256ProviderName(context), "default", "SHA-256 comes from");
    c.Check(CanFetchMd5(context), "MD5 is available without FIPS");
    c.Contains(StdString(CryptoStatusText()), "FIPS mode off, provider: OpenSSL Default Provider", "status");
  })));
}

struct ChoiceCase {
  int choice;
  std::optional<std::string> kalmorFips;
  int expectFips;
  bool needsSystemFipsOff;  // the expectation assumes the system does not ask for FIPS
};

TEST(CryptoStartFips, ChoiceAndKalmorFipsDecideTheMode) {
  // An explicit choice beats the variable: on with "0" is still FIPS, and off with "1" is not.
  // Under the automatic choice only the exact text "1" asks for FIPS, so "yes" and "1 " with a
  // trailing space do not. The unknown choice 7 runs without FIPS even with "1".
  const std::vector<ChoiceCase> cases = {
      {kFipsOff, "1", 0, false},      {kFipsAutomatic, "1", 1, false}, {kFipsOn, "0", 1, false},
      {kFipsOn, std::nullopt, 1, false}, {kFipsAutomatic, "0", 0, true},  {kFipsAutomatic, "yes", 0, true},
      {kFipsAutomatic, "1 ", 0, true}, {kFipsAutomatic, "", 0, true},   {kFipsAutomatic, std::nullopt, 0, true},
      {7, "1", 0, false},
  };
  const bool systemFips = PlatformSystemFipsEnabled() == 1;
  TempDir dir;
  for (const ChoiceCase& t : cases) {
    // On a system that asks for FIPS itself, the automatic choice would turn it on whatever the
    // variable says, so these cases cannot hold there.
    if (t.needsSystemFipsOff && systemFips) continue;
    SCOPED_TRACE("choice " + std::to_string(t.choice) + ", KALMOR_FIPS=" + t.kalmorFips.value_or("(unset)"));
    Environment env = FipsReady(dir, t.kalmorFips);
    EXPECT_TRUE(ChildPassed(ForkRun([&](ChildChecks& c) {
      ApplyEnvironment(env);
      UString error;
      if (!c.Equal(StartCrypto(t.choice, {}, error), 1, "StartCrypto: " + StdString(error))) return;
      c.Equal(IsFipsMode(), t.expectFips, "IsFipsMode");
      c.Equal(Sha256ProviderName(CryptoLibraryContext()), t.expectFips ? "fips" : "default", "SHA-256 comes from");
    })));
  }
}

TEST(CryptoStartFips, AutomaticChoiceFollowsADefaultContextAlreadyInFipsMode) {
  TempDir dir;
  Environment env = FipsReady(dir);
  EXPECT_TRUE(ChildPassed(ForkRun([&](ChildChecks& c) {
    ApplyEnvironment(env);
    // A null context means OpenSSL's default one. Its property has to be set before the start,
    // because it is the signal that the automatic choice is expected to follow here.
    c.Equal(EVP_default_properties_enable_fips(nullptr, 1), 1, "default context put in FIPS mode");
    c.Equal(DetectFipsPolicy(), 1, "DetectFipsPolicy");
    UString error;
    c.Equal(StartCrypto(kFipsAutomatic, {}, error), 1, "StartCrypto(0): " + StdString(error));
    c.Equal(IsFipsMode(), 1, "IsFipsMode");
  })));
}

TEST(CryptoStartFips, PolicyIsDecidedAtStartAndForgottenAtStop) {
  // On such a system the policy would still be 1 after the stop, and the last check would fail.
  if (PlatformSystemFipsEnabled() == 1) GTEST_SKIP() << "the system asks for FIPS mode";
  TempDir dir;
  Environment env = FipsReady(dir, "1");
  EXPECT_TRUE(ChildPassed(ForkRun([&](ChildChecks& c) {
    ApplyEnvironment(env);
    UString error;
    // Starting without FIPS while the variable asks for it keeps the two apart: the policy says
    // what was asked for, the mode what is running.
    c.Equal(StartCrypto(kFipsOff, {}, error), 1, "StartCrypto(2): " + StdString(error));
    ::unsetenv("KALMOR_FIPS");
    // The variable is already gone, so a 1 can only come from what was recorded at the start.
    c.Equal(DetectFipsPolicy(), 1, "policy recorded at the start");
    StopCrypto();
    // Once stopped, the policy is worked out anew from the present environment, where nothing asks
    // for FIPS any more.
    c.Equal(DetectFipsPolicy(), 0, "policy after stop, without KALMOR_FIPS");
  })));
}

TEST(CryptoStartFips, RestartSwitchesModes) {
  TempDir dir;
  Environment env = FipsReady(dir);
  EXPECT_TRUE(ChildPassed(ForkRun([&](ChildChecks& c) {
    ApplyEnvironment(env);
    UString error;
    c.Equal(StartCrypto(kFipsOn, {}, error), 1, "first start: " + StdString(error));
    // There is no stop in between: the second start itself has to replace the first context and
    // its mode.
    c.Equal(StartCrypto(kFipsOff, {}, error), 1, "second start: " + StdString(error));
    c.Equal(IsFipsMode(), 0, "IsFipsMode after restart without FIPS");
    c.Equal(Sha256ProviderName(CryptoLibraryContext()), "default", "SHA-256 comes from");
    // The first start switched the default context to FIPS as well, so the restart must not leave
    // that behind.
    c.Equal(EVP_default_properties_is_fips_enabled(nullptr), 0, "default context after the restart");
  })));
}

// The built-in default context gets the fips property that matches the run,
// and gets its own back at the stop.
TEST(CryptoStartFips, DefaultContextFipsPropertyIsRestoredAtStop) {
  struct Case {
    int initial;
    int choice;
    int duringRun;
  };
  // All four pairings of the earlier property and the mode of the run. In the last one the
  // property is 1 before, 0 during the run and 1 again after the stop.
  const std::vector<Case> cases = {{0, kFipsOn, 1}, {1, kFipsOn, 1}, {0, kFipsOff, 0}, {1, kFipsOff, 0}};
  TempDir dir;
  Environment env = FipsReady(dir);
  for (const Case& t : cases) {
    SCOPED_TRACE("initial " + std::to_string(t.initial) + ", choice " + std::to_string(t.choice));
    EXPECT_TRUE(ChildPassed(ForkRun([&](ChildChecks& c) {
      ApplyEnvironment(env);
      c.Equal(EVP_default_properties_enable_fips(nullptr, t.initial), 1, "initial property set");
      UString error;
      if (!c.Equal(StartCrypto(t.choice, {}, error), 1, "StartCrypto: " + StdString(error))) return;
      c.Equal(EVP_default_properties_is_fips_enabled(nullptr), t.duringRun, "default context during the run");
      // Only this case really lifts a restriction, so it also tries a real fetch: MD5 must work
      // again, not just the property read 0.
      if (t.initial == 1 && t.duringRun == 0) {
        c.Check(CanFetchMd5(nullptr), "default context opened up for a non-FIPS run");
      }
      StopCrypto();
      c.Equal(EVP_default_properties_is_fips_enabled(nullptr), t.initial, "default context after the stop");
    })));
  }
}

TEST(CryptoStartFips, MissingProviderFailsNamingBothVariablesAndLeavesEverythingStopped) {
  TempDir dir;
  // The directory exists but holds no module, so the loading itself fails and not the lookup of
  // the path.
  const std::string emptyModules = dir.MakeDir("no-modules");
  const std::string config = WriteFipsConfig(dir);
  struct Case {
    std::optional<std::string> conf;
    std::optional<std::string> modules;
  };
  const std::vector<Case> cases = {
      {std::nullopt, emptyModules},
      {config, emptyModules},
      {std::nullopt, std::nullopt},  // the module is there, its configuration is not
  };
  for (const Case& t : cases) {
    SCOPED_TRACE("OPENSSL_CONF=" + t.conf.value_or("(unset)") + " OPENSSL_MODULES=" + t.modules.value_or("(unset)"));
    Environment env = {{"OPENSSL_CONF", t.conf}, {"OPENSSL_MODULES", t.modules}, {"KALMOR_FIPS", std::nullopt}};
    EXPECT_TRUE(ChildPassed(ForkRun([&](ChildChecks& c) {
      ApplyEnvironment(env);
      // Taken in the child after the environment is set, as the value that a failed start must
      // leave in place.
      const int before = EVP_default_properties_is_fips_enabled(nullptr);
      // Old text has to be replaced, not added to: the check for the beginning of the message
      // would fail if it were still in front.
      UString error("stale text");
      c.Equal(StartCrypto(kFipsOn, {}, error), 0, "StartCrypto(1)");
      // The message repeats both variables with their values, or "(not set)", so that a user can
      // see which of them points to the wrong place.
      const std::string expectedHead = kNotLoadedHead + "\n  OPENSSL_CONF=" + t.conf.value_or("(not set)") +
                                       "\n  OPENSSL_MODULES=" + t.modules.value_or("(not set)");
      const std::string text = StdString(error);
      c.Check(text.rfind(expectedHead, 0) == 0, "error text [" + text + "] begins with [" + expectedHead + "]");
      // After the fixed part at least one more indented line must follow, carrying OpenSSL's
      // reason. Its wording is left open because it differs between causes.
      c.Check(text.size() > expectedHead.size() && text.compare(expectedHead.size(), 3, "\n  ") == 0,
              "OpenSSL's reasons follow: " + text);
      // The reasons have been moved into the message, so none may stay queued where a later,
      // unrelated OpenSSL call would seem to have failed.
      c.Equal(ERR_peek_error(), 0ul, "error queue drained");
      ExpectStopped(c);
      c.Equal(EVP_default_properties_is_fips_enabled(nullptr), before, "default context untouched");
    })));
  }
}

}  // namespace
