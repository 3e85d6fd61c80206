// The system crypto policy and the minimum RSA key size it implies.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestCommon.h"
#include "foundation/UString.h"
#include "tool/HelpText.h"
#include "v2/CryptoPolicy.h"

using namespace kalshift::foundation;
using namespace kalshift::v2;
using namespace kalshift::tool;

namespace {


TEST(CryptoPolicyName, IsTheFirstWordOfTheConfigFile) {
  struct Case {
    // A missing file and an empty one are separate cases, though both give an empty name.
    std::optional<std::string> content;  // nullopt: no file
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"DEFAULT\n", "DEFAULT"},
      {"FUTURE:AD-SUPPORT\n", "FUTURE:AD-SUPPORT"},
      {"LEGACY", "LEGACY"},
      {"# set by update-crypto-policies\n\n  FIPS:OSPP  trailing words\n", "FIPS:OSPP"},
      {"DEFAULT # comment\r\n", "DEFAULT"},
      {"", ""},
      {"   \n\t\n", ""},
      {"# only a comment\n", ""},
      {std::nullopt, ""},
  };
  TempDir dir;
  // The name is the first word on the first line that is neither blank nor a comment. In the
  // fourth case the comment and the empty line are passed over, the indent is dropped and the word
  // ends at the next space, leaving "FIPS:OSPP".
  for (const Case& t : cases) {
    SCOPED_TRACE(t.content.value_or("(no file)"));
    std::string path = dir / "config";
    ::remove(path.c_str());
    // All cases share one path, so the file of the case before is removed first; without content
    // it then stays absent.
    if (t.content) dir.Write("config", *t.content);
    EXPECT_EQ(StdString(CryptoPolicyNameFromFile(path.c_str())), t.expected);
  }
}

TEST(MinimumRsaBits, FuturePolicyRaisesTheMinimum) {
  struct Case {
    const char* policy;
    int bits;
  };
  const std::vector<Case> cases = {
      {"", 2048},           {"DEFAULT", 2048},      {"FUTURE", 3072},        {"future", 3072},
      {"Future:AD-SUPPORT", 3072}, {"FUTURE:", 3072}, {"FUTURE2", 2048},      {"DEFAULT:FUTURE", 2048},
      {"LEGACY", 2048},
  };
  // Only the part before the first colon counts, compared without regard to case:
  // "Future:AD-SUPPORT" gives 3072, while "FUTURE2" and "DEFAULT:FUTURE" stay at 2048.
  for (const Case& t : cases) {
    EXPECT_EQ(MinimumRsaBitsForPolicy(UString(t.policy)), t.bits) << t.policy;
  }
}

TEST(CryptoPolicyText, NamesThePolicyAndItsMinimum) {
  EXPECT_EQ(StdString(CryptoPolicyTextForPolicy(UString(""))), "");
  // The policy is shown as it was written, in lower case here, although the comparison behind the
  // 3072 ignores case.
  EXPECT_EQ(StdString(CryptoPolicyTextForPolicy(UString("future:AD-SUPPORT"))),
            "Crypto policy: future:AD-SUPPORT (kalmor reads it itself; new RSA access needs keys of at least 3072 "
            "bits)");
  EXPECT_EQ(StdString(CryptoPolicyTextForPolicy(UString("DEFAULT"))),
            "Crypto policy: DEFAULT (kalmor reads it itself; new RSA access needs keys of at least 2048 bits)");
}

TEST(CryptoPolicyName, SystemWithoutPolicyFileHasNoPolicy) {
  // The functions below take no path or policy, so their results depend on the machine; the
  // expectations hold only where no policy is configured.
  if (CryptoPolicyNameFromFile(kCryptoPolicyConfigPath).Length() != 0) {
    GTEST_SKIP() << "this system has a crypto policy";
  }
  EXPECT_EQ(StdString(CryptoPolicyName()), "");
  EXPECT_EQ(MinimumRsaBits(), 2048);
  EXPECT_EQ(StdString(CryptoPolicyText()), "");
}

}  // namespace
