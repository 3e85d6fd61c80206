// The FIPS provider of an installed program: its package directory found
// from where the executable is, the settings fipsinstall wrote there read as
// OpenSSL reads them, and the real provider loaded from that directory with
// those settings and no environment variable naming either.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ForkRun.h"
#include "OpenSslTestConfig.h"
#include "TempDir.h"
#include "TestCommon.h"
#include "crypto/CryptoStartup.h"
#include "crypto/FipsModuleSettings.h"
#include "foundation/UString.h"
#include "tool/PackageDirectory.h"

using namespace kalshift::crypto;
using namespace kalshift::foundation;
using namespace kalshift::tool;

namespace {

using Environment = std::map<std::string, std::optional<std::string>>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps the order in which Settings() gives the entries, so one comparison of two Pairs checks
// names, values and order together.
Pairs PairsOf(const FipsModuleSettings& settings) {
  Pairs pairs;
  for (const FipsModuleSetting& s : settings.Settings()) pairs.emplace_back(s.name, s.value);
  return pairs;
}

// Runs Parse over texts held in memory. Three texts are read and five refused, and both the
// settings and the error are checked either way.
TEST(FipsModuleSettings, TakesTheFipsSectionAsOpenSslReadsIt) {
  struct Case {
    const char* what;
    std::string text;
    // What Parse returns: 1 when the section was read, 0 when the text was refused. The same
    // number decides below which of the two error checks applies.
    int result;
    Pairs settings;        // when read
    std::string errorPart;  // when refused
  };
  const std::vector<Case> cases = {
      {"as fipsinstall writes it",
       "config_diagnostics = 1\n[fips_sect]\nactivate = 1\ninstall-version = 1\nconditional-errors = 1\n"
       "module-mac = 0A:1B:2C\n",
       1,
       {{"activate", "1"}, {"install-version", "1"}, {"conditional-errors", "1"}, {"module-mac", "0A:1B:2C"}},
       ""},
      {"comments, blank lines, blanks around the sign, other sections before and after",
       "# written by hand\n[other]\nmodule-mac = FF\n\n[ fips_sect ]\n  security-checks=0 # off\n\n"
       "module-mac   =   AB:CD\n[after]\nactivate = 0\n",
       1,
       {{"security-checks", "0"}, {"module-mac", "AB:CD"}},
       ""},
      {"a value in quotes, a reference to another setting of the section",
       "[fips_sect]\nmac = \"AB:CD\"\nmodule-mac = $mac\n", 1, {{"mac", "AB:CD"}, {"module-mac", "AB:CD"}}, ""},
      {"no such section", "[provider_sect]\nfips = fips_sect\n", 0, {}, "[fips_sect]"},
      {"an empty file", "", 0, {}, "[fips_sect]"},
      {"an empty section", "[fips_sect]\n# nothing\n", 0, {}, "[fips_sect]"},
      {"a line without a value", "[fips_sect]\nactivate = 1\nmodule-mac\n", 0, {}, "line 3"},
      {"an unfinished section name", "[fips_sect\nactivate = 1\n", 0, {}, "line 1"},
  };
  for (const Case& t : cases) {
    // A new object for each case, so that settings read by one case cannot satisfy the next. The
    // preset error text shows whether Parse wrote to it.
    FipsModuleSettings settings;
    UString error("untouched");
    EXPECT_EQ(settings.Parse(t.text.data(), t.text.size(), error), t.result) << t.what << ": " << StdString(error);
    // Compared for refused texts too, where the expected list is empty. In "a line without a
    // value", activate = 1 comes before the faulty line and still must not be kept.
    EXPECT_EQ(PairsOf(settings), t.settings) << t.what;
    if (t.result == 1) {
      // A successful Parse leaves the caller's error text alone and does not clear it.
      EXPECT_EQ(StdString(error), "untouched") << t.what;
    } else {
      EXPECT_NE(StdString(error).find(t.errorPart), std::string::npos) << t.what << ": " << StdString(error);
    }
  }
}

TEST(FipsModuleSettings, ParamsCarryEverySettingAsTextAndEndWithTheMarker) {
  const std::string text = "[fips_sect]\ninstall-status = INSTALL_SELF_TEST_KATS_RUN\nmodule-mac = 01:02\n";
  FipsModuleSettings settings;
  UString error;
  ASSERT_EQ(settings.Parse(text.data(), text.size(), error), 1) << StdString(error);
  // The vector owns only the OSSL_PARAM structures, whose key and data are bare pointers.
  // `settings` therefore stays in scope until the last of them has been read.
  std::vector<OSSL_PARAM> params = settings.Params();
  // Two settings and the end marker. This is an ASSERT because the lines below index up to
  // params[2].
  ASSERT_EQ(params.size(), 3u);
  EXPECT_STREQ(params[0].key, "install-status");
  EXPECT_EQ(params[0].data_type, static_cast<unsigned>(OSSL_PARAM_UTF8_STRING));
  EXPECT_STREQ(static_cast<const char*>(params[0].data), "INSTALL_SELF_TEST_KATS_RUN");
  EXPECT_STREQ(params[1].key, "module-mac");
  EXPECT_STREQ(static_cast<const char*>(params[1].data), "01:02");
  // OpenSSL is given no length with such an array and stops at the entry whose key is null.
  EXPECT_EQ(params[2].key, nullptr);
}

TEST(FipsModuleSettings, AFileThatCannotBeReadIsNamedWithTheReason) {
  TempDir dir;
  // Only the name is formed here. The file is not written until after the first Load, which
  // therefore meets a missing file.
  const std::string path = dir / "fipsmodule.cnf";
  FipsModuleSettings settings;
  UString error;
  EXPECT_EQ(settings.Load(path.c_str(), error), 0);
  EXPECT_EQ(StdString(error), path + " cannot be read: No such file or directory");

  // Now the file can be read but holds only another section. `error` still has the first message
  // in it, so the exact comparison below also shows that Load replaces the text and does not
  // append to it.
  dir.Write("fipsmodule.cnf", "[openssl_init]\nx = 1\n");
  EXPECT_EQ(settings.Load(path.c_str(), error), 0);
  EXPECT_EQ(StdString(error), path + ": it has no settings in [fips_sect]");
}

TEST(PackageDirectory, IsLibKalshiftBesideBinWhenItHoldsTheFipsModule) {
  TempDir dir;
  // Empty files are enough, since these cases depend only on which names exist and where.
  dir.Write("usr/bin/kalshift", "");
  dir.Write("usr/lib/kalshift/fips.so", "");
  dir.Write("build/kalshift", "");
  dir.Write("empty/bin/kalshift", "");
  dir.MakeDir("empty/lib/kalshift");
  struct Case {
    std::string executable;
    std::string expected;
  };
  // Doubled separators on either side of "bin" do not reach the result: usr/bin//kalshift gives
  // usr/lib/kalshift. An empty string means that no package directory was found, as for the last
  // three paths, which have no bin directory in them.
  const std::vector<Case> cases = {
      {dir / "usr/bin/kalshift", dir / "usr/lib/kalshift"},
      {dir / "usr/bin//kalshift", dir / "usr/lib/kalshift"},
      {dir / "usr//bin/kalshift", dir / "usr/lib/kalshift"},
      {dir / "build/kalshift", ""},       // a build tree: no lib/kalshift beside it
      {dir / "empty/bin/kalshift", ""},   // the directory without the module
      {"/kalshift", ""},
      {"kalshift", ""},
      {"", ""},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(StdString(PackageDirectory(t.executable)), t.expected) << t.executable;
  }
}

// A package directory as the package's postinst leaves it: the FIPS module
// and the settings fipsinstall wrote for it.
std::string MakePackageDirectory(const TempDir& dir, const std::string& settings) {
  const std::string package = dir.MakeDir("lib/kalshift");
  // The real module is copied byte for byte, so a checksum that fits the installed module fits the
  // copy as well.
  dir.Write("lib/kalshift/fips.so", ReadWholeFile(OpenSslModulesDir() + "/fips.so"));
  // With empty `settings` the file holds no section, so the expected error is the one for missing
  // settings, not the one for a file that cannot be read.
  dir.Write("lib/kalshift/fipsmodule.cnf", settings);
  return package;
}

// Variables given no value. The error text of a failed start is expected to show OPENSSL_MODULES
// as "(not set)".
const Environment kNoOpenSslVariables = {
    {"OPENSSL_CONF", std::nullopt}, {"OPENSSL_MODULES", std::nullopt}, {"KALMOR_FIPS", std::nullopt}};

TEST(PackageDirectory, TheRealFipsProviderLoadsFromItWithItsSettingsAlone) {
  TempDir dir;
  const std::string package =
      MakePackageDirectory(dir, ReadWholeFile(OpenSslPrefix() + "/ssl/fipsmodule.cnf"));
  // Starting crypto changes the state of the whole process, so it is done in a forked child and
  // ends with it.
  EXPECT_TRUE(ChildPassed(ForkRun([&](ChildChecks& c) {
    // Has to come before StartCrypto, or the variables of the shell that runs the tests could
    // decide which provider is found.
    ApplyEnvironment(kNoOpenSslVariables);
    UString error;
    if (!c.Equal(StartCrypto(kFipsOn, UString(package.c_str()), error), 1, "start: " + StdString(error))) return;
    c.Equal(IsFipsMode(), 1, "IsFipsMode");
    c.Contains(StdString(CryptoStatusText()), "FIPS mode on, provider: ", "status");
    StopCrypto();
  })));
}

TEST(PackageDirectory, SettingsThatDoNotFitTheModuleKeepItFromLoading) {
  std::string settings = ReadWholeFile(OpenSslPrefix() + "/ssl/fipsmodule.cnf");
  const size_t mac = settings.find("module-mac");
  ASSERT_NE(mac, std::string::npos);
  // The search starts at the sign after "module-mac", so it finds the first hex digit of the
  // checksum itself.
  const size_t digit = settings.find_first_of("0123456789ABCDEF", settings.find('=', mac));
  // The new digit differs from the old one whatever that was: 7A becomes 0A, and 0A becomes 1A. It
  // is still a hex digit, so the file parses as before and only the checksum is wrong.
  settings[digit] = settings[digit] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string settings;
    std::string errorPart;
  };
  const std::vector<Case> cases = {
      {"a checksum of another module", settings, "\n  OPENSSL_MODULES=(not set)"},
      {"no settings file", "", "fipsmodule.cnf: it has no settings in [fips_sect]"},
  };
  for (const Case& t : cases) {
    TempDir dir;
    const std::string package = MakePackageDirectory(dir, t.settings);
    EXPECT_TRUE(ChildPassed(ForkRun([&](ChildChecks& c) {
      ApplyEnvironment(kNoOpenSslVariables);
      UString error;
      c.Equal(StartCrypto(kFipsOn, UString(package.c_str()), error), 0, t.what);
      c.Contains(StdString(error), "FIPS mode: the OpenSSL FIPS provider could not be loaded. ", t.what);
      c.Contains(StdString(error), t.errorPart, t.what);
      // A refused start must not leave the process reporting FIPS mode.
      c.Equal(IsFipsMode(), 0, "IsFipsMode");
    }))) << t.what;
  }
}

}  // namespace
