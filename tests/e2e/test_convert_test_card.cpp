// The card route of the built binary against the test PKCS#11 module, which
// is built for both systems: a card user opens the old file, a wrong PIN is
// reported, a card that is down to its last PIN try gets no PIN at all, and
// a library that is no PKCS#11 module is refused; every failure leaves the
// old file as it was and nothing beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CryptoStartedTest.h"
#include "DirectoryListing.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestCardModule.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "V2TestFiles.h"

namespace {

const char kSecret[] = "old file secret";

// Both lines name the file they are about.
std::string DecryptFailed(const std::string& reason) {
  return "ERROR: f.kal: Smart card private key decrypt failed for cert ID 01\nERROR: f.kal: " + reason + "\n";
}

class ConvertTestCardTest : public CryptoStartedTest {
 protected:
  void SetUp() override {
    dir.Write("pin.txt", "1234\n");
    dir.Write("wrong-pin.txt", "9999\n");
  }

  // An old file that the card user alice and the RSA user bob may open.
  std::string MakeAliceFile(const std::string& name, const std::string& plain) {
    V1WriteOptions options;
    options.users = {{.userName = "bob", .keyType = 1, .publicKeyPem = SharedTestRsaKey(1).publicPem},
                     {.userName = "alice", .keyType = 2, .publicKeyPem = SharedTestRsaKey(0).publicPem}};
    return WriteOldFileIn(dir, name, plain, options, kSecret);
  }

  ProcessResult RunCard(const std::string& module, const TestCardConfig& card, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--new-iter=1000", "--smartcard-cert", "--smartcard-username=alice",
                                    "--smartcard-provider=" + module};
    all.insert(all.end(), args.begin(), args.end());
    ProcessOptions options;
    options.workingDirectory = dir.path();
    for (const auto& [key, value] : TestCardEnvironment(card, logDir.path())) options.environment[key] = value;
    return RunTool(all, options);
  }

  std::vector<std::string> Calls() { return TestCardCalls(ReadTestCardLog(logDir.path() + "/card.log")); }

  TempDir dir;
  TempDir logDir;
};

TEST_F(ConvertTestCardTest, CardUserOpensTheOldFile) {
  const std::string path = MakeAliceFile("a.kal", "card data");
  ProcessResult r = RunCard(TestCardModulePath(), {}, {"--smartcard-pin-file=pin.txt", "a.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Converted a.kal (2023103 to 2026102)\n"
            "NOTE: a.kal: These users of the old file must be added again with kalmor: RSA user bob smart card user "
            "alice\n");
  DecodedV2 decoded = DecodeV2(ReadWholeFile(path), kSecret);
  ASSERT_TRUE(decoded.ok) << decoded.failure;
  EXPECT_EQ(ToString(decoded.data), "card data");
  EXPECT_EQ(decoded.storedName, "a.kal");
  const std::vector<std::string> calls = Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "C_Login"), calls.end());
  EXPECT_EQ(calls.back(), "C_Finalize");
  EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"a.kal", "pin.txt", "wrong-pin.txt"}));
}

TEST_F(ConvertTestCardTest, FailuresLeaveTheOldFileAndNothingElse) {
  TestCardConfig lastTry;
  lastTry.tokens[0].flags |= CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY;
  struct Case {
    const char* label;
    std::string module;
    TestCardConfig card;
    const char* pinFile;
    std::string err;
    bool loginSent;
  };
  const std::vector<Case> cases = {
      {"wrong PIN", TestCardModulePath(), {}, "wrong-pin.txt",
       DecryptFailed("Smart card PIN is incorrect, ONE PIN try was used. The card does not report low PIN tries "
                     "(some modules, such as ActivClient, may not report them). The PIN will not be sent again in "
                     "this run, check the PIN tries left before trying again"),
       true},
      {"last try", TestCardModulePath(), lastTry, "pin.txt",
       DecryptFailed("Smart card PIN not sent, the card reports ONE PIN try is left and a wrong PIN will lock it. "
                     "Override only if you are sure of the PIN"),
       false},
      {"not a module", NotPkcs11ModulePath(), {}, "pin.txt",
       DecryptFailed("Error smart card provider is not a PKCS#11 module"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = MakeAliceFile("f.kal", "kept");
    const std::string before = ReadWholeFile(path);
    std::filesystem::remove(logDir.path() + "/card.log");
    ProcessResult r = RunCard(c.module, c.card, {std::string("--smartcard-pin-file=") + c.pinFile, "f.kal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // With --jobs the same lines, after the note that a card run has one.
    std::filesystem::remove(logDir.path() + "/card.log");
    r = RunCard(c.module, c.card, {"--jobs=2", std::string("--smartcard-pin-file=") + c.pinFile, "f.kal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "NOTE: --jobs is ignored with --smartcard-cert, the card converts one file at a time\n" + c.err);
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"f.kal", "pin.txt", "wrong-pin.txt"}));
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "C_Login") != calls.end(), c.loginSent);
  }
}

}  // namespace
