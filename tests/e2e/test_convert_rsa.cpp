// Conversion of old files opened with an RSA user's private key, by the
// built binary: the new file must open both with the old file's own secret
// and, through the user's new RSA slot, with the user's private key; every
// failure must leave the old file and its directory as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConversionTest.h"
#include "DirectoryListing.h"
#include "Process.h"
#include "TempDir.h"
#include "Terminal.h"
#include "TestBytes.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

// The old files' own secret; the RSA users' blocks wrap it.
const char kSecret[] = "old file secret";
const char kPassphrase[] = "Pass phrase 3072";

bool HasTemporaryFiles(const std::string& dir) {
  for (const auto& name : FileNamesIn(dir)) {
    if (name.find(".kalshift_") != std::string::npos || name.find(".kalmor_") != std::string::npos ||
        name.find(".add-user.tmp") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Drops the warning about a secret given on the command line.
std::string WithoutWarning(std::string err) {
  while (err.rfind("WARNING: ", 0) == 0) err = err.substr(err.find('\n') + 1);
  return err;
}

class ConvertRsaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UString error;
    ASSERT_TRUE(StartCrypto(2, {}, error)) << error.Text();
    // A 3072-bit key, kept encrypted in the traditional PKCS#1 form.
    key3072_ = new TestRsaKeyPair(MakeTestRsaKeyPair(3072));
    ASSERT_FALSE(key3072_->privatePem.empty());
    key3072_->privatePem = TraditionalEncryptedPrivateKey(key3072_->privatePem, kPassphrase);
    ASSERT_EQ(key3072_->privatePem.rfind("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n", 0), 0u);
  }
  static void TearDownTestSuite() {
    delete key3072_;
    key3072_ = nullptr;
    StopCrypto();
  }

  void SetUp() override {
    dir.Write("alice.pem", SharedTestRsaKey(0).privatePem);
    dir.Write("alice3072.pem", key3072_->privatePem);
  }

  // An old file protected by kSecret with the given user blocks.
  std::string MakeOld(const std::string& name, const std::string& plain, std::vector<V1UserBlock> users,
                      V1WriteOptions options = {}) {
    if (options.secret == V1WriteOptions{}.secret) options.secret = kSecret;
    options.storedName.emplace(name);
    options.users = std::move(users);
    std::string error;
    EXPECT_TRUE(WriteV1File(dir / name, plain, options, &error)) << error;
    return dir / name;
  }
  ProcessResult Run(std::vector<std::string> args, ProcessOptions options = {}) const {
    return RunConversion(ToolPath(), dir.path(), std::move(args), std::move(options));
  }

  // The file at `path` is a new-format file holding `plain` that opens with
  // `secret` and with the user's private key.
  void ExpectOpensBothWays(const std::string& path, const std::string& plain, const std::string& secret,
                           const std::string& user, const std::string& privatePem,
                           const std::string& passphrase = "") {
    const std::string bytes = ReadWholeFile(path);
    DecodedV2 bySecret = DecodeV2(bytes, secret);
    ASSERT_TRUE(bySecret.ok) << path << ": " << bySecret.failure;
    EXPECT_TRUE(ToString(bySecret.data) == plain) << path;
    EXPECT_EQ(bySecret.storedName, std::filesystem::path(path).filename().string());
    ASSERT_EQ(bySecret.slots.size(), 2u) << path;
    EXPECT_EQ(bySecret.slots[0].kind, 1u);
    EXPECT_EQ(bySecret.slots[1].kind, 2u);
    EXPECT_EQ(bySecret.slots[1].name, user);
    DecodedV2 byKey = DecodeV2WithRsaKey(bytes, user, privatePem, passphrase);
    ASSERT_TRUE(byKey.ok) << path << ": " << byKey.failure;
    EXPECT_TRUE(ToString(byKey.data) == plain) << path;
  }

  static TestRsaKeyPair* key3072_;
  TempDir dir;
};

TestRsaKeyPair* ConvertRsaTest::key3072_ = nullptr;

V1UserBlock Rsa(const std::string& name, const std::string& publicPem) {
  return {.userName = name, .keyType = 1, .publicKeyPem = publicPem};
}
V1UserBlock Card(const std::string& name) {
  return {.userName = name, .keyType = 2, .publicKeyPem = SharedTestRsaKey(2).publicPem};
}

TEST_F(ConvertRsaTest, Pkcs8KeyOpensTheOldFileAndTheUserIsCarriedOver) {
  const std::string plain = Pattern(100000, 3);
  // A card user of the same name is another user and stays listed.
  const std::string path = MakeOld("f.kal", plain,
                                   {Rsa("bob", SharedTestRsaKey(1).publicPem), Card("alice"),
                                    Rsa("alice", SharedTestRsaKey(0).publicPem), Card("carol")});
  ProcessResult r = Run({"--rsa-key=alice.pem", "--rsa-key-username=alice", "f.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Converted f.kal (2023103 to 2026102)\n"
            "NOTE: f.kal: These users of the old file must be added again with kalmor: RSA user bob smart card user "
            "alice smart card user carol\n");
  ExpectOpensBothWays(path, plain, kSecret, "alice", SharedTestRsaKey(0).privatePem);
  EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"alice.pem", "alice3072.pem", "f.kal"}));
}

TEST_F(ConvertRsaTest, EncryptedPkcs1KeyWithThePassphraseGivenEveryWay) {
  const std::string plain = Pattern(5000, 4);
  dir.Write("pass.txt", std::string(kPassphrase) + "\n");
  ProcessOptions viaFd;
  viaFd.extraInputs = {{3, std::string(kPassphrase) + "\n"}};
  struct Case {
    std::string way;
    std::string passphraseSwitch;  // empty: typed at the prompt
    ProcessOptions options;
  };
  const std::vector<Case> cases = {
      {"switch", "--rsa-key-passphrase=" + std::string(kPassphrase), {}},
      {"file", "--rsa-key-passphrase-file=pass.txt", {}},
      {"descriptor", "--rsa-key-passphrase-fd=3", viaFd},
      {"prompt", "", {}},
  };
  for (const Case& c : cases) {
    // Under wine a Windows program's console keys cannot be typed from a test.
    if (TestingWindowsBuild() && c.way == "prompt") continue;
    const std::string name = c.way + ".kal";
    const std::string path =
        MakeOld(name, plain, {Rsa("alice", key3072_->publicPem), Rsa("bob", SharedTestRsaKey(1).publicPem)});
    const std::string converted = "Converted " + name + " (2023103 to 2026102)\n";
    const std::string note =
        "NOTE: " + name + ": These users of the old file must be added again with kalmor: RSA user bob\n";
    if (c.passphraseSwitch.empty()) {
      TerminalSession t("cd " + ShellQuote(dir.path()) + " && " + ToolShellCommand() +
                        " --new-iter=1000 --rsa-key=alice3072.pem --rsa-key-username=alice " + name);
      ASSERT_TRUE(t.WaitFor("RSA key passphrase: ")) << t.Screen();
      t.SendKeys(kPassphrase, true);
      t.SendKeys("Enter");
      ASSERT_TRUE(t.WaitFor("EXIT=", 60)) << t.Screen();
      const std::string screen = t.Screen();
      EXPECT_NE(screen.find(converted + note), std::string::npos) << screen;
      EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
      EXPECT_EQ(screen.find(kPassphrase), std::string::npos) << screen;
    } else {
      ProcessResult r = Run({"--rsa-key=alice3072.pem", "--rsa-key-username=alice", c.passphraseSwitch, name},
                            c.options);
      EXPECT_EQ(r.status, 0) << c.way << "\n" << r.err;
      EXPECT_EQ(r.out, "") << c.way;
      EXPECT_EQ(WithoutWarning(r.err), converted + note) << c.way;
    }
    ExpectOpensBothWays(path, plain, kSecret, "alice", key3072_->privatePem, kPassphrase);
    EXPECT_FALSE(HasTemporaryFiles(dir.path())) << c.way;
  }
}

TEST_F(ConvertRsaTest, PassphraseOnTheCommandLineIsMaskedWhileConverting) {
  KALSHIFT_SKIP_ON_WINDOWS("the command line seen here is wine's, not the Windows program's argument memory");
  MakeOld("big.kal", Pattern(6 << 20, 5), {Rsa("alice", key3072_->publicPem)});
  const std::string passphraseSwitch = "--rsa-key-passphrase=" + std::string(kPassphrase);
  ProcessOptions options;
  options.workingDirectory = dir.path();
  int pid = StartProgram(ToolPath(),
                         {"--new-iter=1000", "--rsa-key=alice3072.pem", "--rsa-key-username=alice", passphraseSwitch,
                          "big.kal"},
                         options);
  ASSERT_GT(pid, 0);
  // The switches are parsed (and masked) before the first file is touched.
  bool converting = false;
  for (int i = 0; i < 4000 && !converting; ++i) {
    converting = HasTemporaryFiles(dir.path());
    if (!converting) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::string cmdline = CommandLineOf(pid);
  EXPECT_EQ(WaitProgram(pid), 0);
  ASSERT_TRUE(converting);
  ASSERT_FALSE(cmdline.empty());
  EXPECT_EQ(cmdline.find("Pass phrase"), std::string::npos) << cmdline;
  const std::string masked =
      std::string(1, '\0') + "-rsa-key-passphrase=" + std::string(std::strlen(kPassphrase), 'x') + '\0';
  EXPECT_NE(cmdline.find(masked), std::string::npos) << cmdline;
}

TEST_F(ConvertRsaTest, TheFirstBlockOfTheUserCounts) {
  // A block that alice's key opens but that does not hold the file's secret.
  V1UserBlock wrong = Rsa("alice", SharedTestRsaKey(0).publicPem);
  wrong.wrapPlain = std::string("saltsalt") + "not the file secret";
  const V1UserBlock right = Rsa("alice", SharedTestRsaKey(0).publicPem);
  V1WriteOptions duplicates;
  duplicates.allowDuplicateUsers = true;

  const std::string plain = Pattern(3000, 6);
  const std::string good = MakeOld("good-first.kal", plain, {right, Card("alice"), wrong}, duplicates);
  ProcessResult r = Run({"--rsa-key=alice.pem", "--rsa-key-username=alice", "good-first.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Converted good-first.kal (2023103 to 2026102)\n"
            "NOTE: good-first.kal: These users of the old file must be added again with kalmor: smart card user "
            "alice\n");
  ExpectOpensBothWays(good, plain, kSecret, "alice", SharedTestRsaKey(0).privatePem);

  const std::string bad = MakeOld("bad-first.kal", plain, {wrong, right}, duplicates);
  const std::string before = ReadWholeFile(bad);
  r = Run({"--rsa-key=alice.pem", "--rsa-key-username=alice", "bad-first.kal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Message authentication failed for the user key block in bad-first.kal\n");
  EXPECT_EQ(ReadWholeFile(bad), before);
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

TEST_F(ConvertRsaTest, ShortestSecretIsUnwrapped) {
  // Salt and an 8-byte secret: the shortest plaintext a block may hold.
  V1WriteOptions options;
  options.secret = "8 bytes!";
  const std::string path = MakeOld("short.kal", "tiny", {Rsa("alice", SharedTestRsaKey(0).publicPem)}, options);
  ProcessResult r = Run({"--rsa-key=alice.pem", "--rsa-key-username=alice", "short.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectOpensBothWays(path, "tiny", "8 bytes!", "alice", SharedTestRsaKey(0).privatePem);
}

TEST_F(ConvertRsaTest, FailuresLeaveTheOldFileAndNothingElse) {
  const TestRsaKeyPair weak = MakeTestRsaKeyPair(2047);
  ASSERT_FALSE(weak.privatePem.empty());
  dir.Write("weak.pem", weak.privatePem);
  dir.Write("wrong-pass.txt", "not the passphrase\n");
  V1UserBlock flipped = Rsa("alice", SharedTestRsaKey(0).publicPem);
  flipped.corruptMac = true;
  // The block MAC is compared over all of its bytes.
  V1UserBlock flippedFirst = flipped, flippedLast = flipped;
  flippedFirst.corruptMacByte = 0;
  flippedLast.corruptMacByte = 31;
  V1UserBlock fifteen = Rsa("alice", SharedTestRsaKey(0).publicPem);
  fifteen.wrapPlain = "saltsalt1234567";
  const std::string macFailure = "ERROR: Message authentication failed for the user key block in f.kal\n";

  const std::vector<std::string> alice = {"--rsa-key=alice.pem", "--rsa-key-username=alice"};
  struct Case {
    std::string label;
    std::vector<V1UserBlock> users;
    std::vector<std::string> args;
    std::vector<std::string> errs;  // one of these
  };
  const std::vector<Case> cases = {
      {"no block for the user", {Rsa("bob", SharedTestRsaKey(1).publicPem)}, alice,
       {"ERROR: User alice does not have access to f.kal\n"}},
      {"no blocks at all", {}, alice, {"ERROR: User alice does not have access to f.kal\n"}},
      {"a card user's name", {Card("alice")}, alice, {"ERROR: User alice does not have access to f.kal\n"}},
      {"a name differing in case", {Rsa("Alice", SharedTestRsaKey(0).publicPem)}, alice,
       {"ERROR: User alice does not have access to f.kal\n"}},
      // PKCS#1 v1.5 decryption under a key that does not belong to the
      // block may give some plaintext instead of failing: then the length
      // or the MAC refuses it.
      {"a key that does not belong to the block", {Rsa("alice", SharedTestRsaKey(1).publicPem)}, alice,
       {macFailure, "ERROR: f.kal: Bad length for decrypted key\n",
        "ERROR: f.kal: RSA private key decrypt failed RSA_ERROR_PRIVATE_KEY_DECRYPT\n"}},
      {"a flipped block MAC", {flipped}, alice, {macFailure}},
      {"a flipped first byte of the block MAC", {flippedFirst}, alice, {macFailure}},
      {"a flipped last byte of the block MAC", {flippedLast}, alice, {macFailure}},
      {"a 15-byte plaintext", {fifteen}, alice, {"ERROR: f.kal: Bad length for decrypted key\n"}},
      {"a wrong passphrase", {Rsa("alice", key3072_->publicPem)},
       {"--rsa-key=alice3072.pem", "--rsa-key-username=alice", "--rsa-key-passphrase-file=wrong-pass.txt"},
       {"ERROR: f.kal: RSA private key decrypt failed RSA_ERROR_PRIVATE_KEY_READ\n"}},
      {"a key too weak for the new file", {Rsa("alice", weak.publicPem)},
       {"--rsa-key=weak.pem", "--rsa-key-username=alice"},
       {"ERROR: f.kal: Cannot add the RSA key for user alice to the new file\n"
        "ERROR: f.kal: The public key must be an RSA key of at least 2048 bits\n"}},
  };
  for (const Case& c : cases) {
    const std::string path = MakeOld("f.kal", Pattern(2000, 7), c.users);
    const std::string before = ReadWholeFile(path);
    const std::set<std::string> listing = FileNamesIn(dir.path());
    std::vector<std::string> args = c.args;
    args.push_back("f.kal");
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_TRUE(std::find(c.errs.begin(), c.errs.end(), r.err) != c.errs.end()) << c.label << "\n" << r.err;
    EXPECT_EQ(ReadWholeFile(path), before) << c.label;
    EXPECT_EQ(FileNamesIn(dir.path()), listing) << c.label;
  }
}

// The passphrase is every byte that its file holds, a zero byte too: a key
// whose passphrase is "pass\0junk" opens, one whose passphrase is only the
// bytes before the zero byte does not.
TEST_F(ConvertRsaTest, PassphraseWithAZeroByteIsTakenWhole) {
  const std::string phrase("pass\0junk", 9);
  dir.Write("pp", phrase);
  dir.Write("whole.pem", EncryptTestPrivateKey(SharedTestRsaKey(0).privatePem, phrase));
  dir.Write("cut.pem", EncryptTestPrivateKey(SharedTestRsaKey(0).privatePem, "pass"));
  const std::string plain = Pattern(2500, 4);
  const std::string whole = MakeOld("whole.kal", plain, {Rsa("alice", SharedTestRsaKey(0).publicPem)});
  const std::string cut = MakeOld("cut.kal", plain, {Rsa("alice", SharedTestRsaKey(0).publicPem)});
  const std::string cutBefore = ReadWholeFile(cut);

  ProcessResult r =
      Run({"--rsa-key=whole.pem", "--rsa-key-username=alice", "--rsa-key-passphrase-file=pp", "whole.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Converted whole.kal (2023103 to 2026102)\n");
  ExpectOpensBothWays(whole, plain, kSecret, "alice", SharedTestRsaKey(0).privatePem);

  r = Run({"--rsa-key=cut.pem", "--rsa-key-username=alice", "--rsa-key-passphrase-file=pp", "cut.kal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: cut.kal: RSA private key decrypt failed RSA_ERROR_PRIVATE_KEY_READ\n");
  EXPECT_TRUE(ReadWholeFile(cut) == cutBefore);
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

// A key that cannot serve says why after the specified text: a private key
// of another type than RSA, a user key too large for a key slot of the new
// file.
TEST_F(ConvertRsaTest, KeysThatCannotServeSayWhy) {
  const TestRsaKeyPair& oversized = OversizedTestRsaKey();
  ASSERT_FALSE(oversized.publicPem.empty());
  dir.Write("oversized.pem", oversized.privatePem);
  struct Case {
    std::string label;
    std::string keyFile;
    std::string keyPem;
    std::string blockKey;  // the public key the old file's block is wrapped for
    std::string err;
  };
  std::vector<Case> cases;
  for (const char* type : {"EC", "ED25519", "RSA-PSS"}) {
    const std::string file = std::string(type) + ".pem";
    cases.push_back({type, file, MakeTestPrivateKeyPem(type), SharedTestRsaKey(0).publicPem,
                     "ERROR: f.kal: RSA private key decrypt failed RSA_ERROR_PRIVATE_KEY_DECRYPT: " + file +
                         " holds a key of type " + type + ", not an RSA key\n"});
  }
  cases.push_back({"8320 bits", "oversized.pem", oversized.privatePem, oversized.publicPem,
                   "ERROR: f.kal: Cannot add the RSA key for user alice to the new file\n"
                   "ERROR: f.kal: RSA-OAEP encryption of the file key failed: the key has 8320 bits, and RSA keys "
                   "of 2048 to 8192 bits are accepted\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(c.keyPem.empty());
    dir.Write(c.keyFile, c.keyPem);
    const std::string path = MakeOld("f.kal", Pattern(2000, 5), {Rsa("alice", c.blockKey)});
    const std::string before = ReadWholeFile(path);
    const std::set<std::string> listing = FileNamesIn(dir.path());
    ProcessResult r = Run({"--rsa-key=" + c.keyFile, "--rsa-key-username=alice", "f.kal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(FileNamesIn(dir.path()), listing);
  }
}

// In the list of users to add again, a name that holds a space or is empty
// stands in double quotes, so that the list reads back name by name.
TEST_F(ConvertRsaTest, UsersToAddAgainWithSpacesOrNoNameAreQuoted) {
  const std::string path =
      MakeOld("f.kal", "data",
              {Rsa("alice", SharedTestRsaKey(0).publicPem), Rsa("bob smith", SharedTestRsaKey(1).publicPem), Card(""),
               Rsa("carol", SharedTestRsaKey(1).publicPem), Card("dave  jones")});
  ProcessResult r = Run({"--rsa-key=alice.pem", "--rsa-key-username=alice", "f.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Converted f.kal (2023103 to 2026102)\n"
            "NOTE: f.kal: These users of the old file must be added again with kalmor: RSA user \"bob smith\" "
            "smart card user \"\" RSA user carol smart card user \"dave  jones\"\n");
  ExpectOpensBothWays(path, "data", kSecret, "alice", SharedTestRsaKey(0).privatePem);
}

// The card user's block is found by name and key type before the card is
// reached; a module that cannot be loaded fails the file, nothing changed.
TEST_F(ConvertRsaTest, SmartCardUsersAreLookedUpByNameAndKeyType) {
  struct Case {
    std::string user;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"carol",
       "ERROR: f.kal: Smart card private key decrypt failed for cert ID 01\n"
       "ERROR: f.kal: Error loading the smart card PKCS#11 provider module\n"},
      {"alice", "ERROR: User alice does not have access to f.kal\n"},  // an RSA user only
  };
  for (const Case& c : cases) {
    const std::string path =
        MakeOld("f.kal", "card data", {Rsa("alice", SharedTestRsaKey(0).publicPem), Card("carol")});
    const std::string before = ReadWholeFile(path);
    const std::set<std::string> listing = FileNamesIn(dir.path());
    ProcessResult r = Run({"--smartcard-cert", "--smartcard-username=" + c.user, "--smartcard-pin=123456",
                           "--smartcard-provider=" + dir / "no-such-module.so", "f.kal"});
    EXPECT_EQ(r.status, 1) << c.user;
    EXPECT_EQ(WithoutWarning(r.err), c.err) << c.user;
    EXPECT_EQ(ReadWholeFile(path), before) << c.user;
    EXPECT_EQ(FileNamesIn(dir.path()), listing) << c.user;
  }
}

TEST_F(ConvertRsaTest, AFailedFileDoesNotStopTheOthers) {
  const std::string plain = Pattern(1500, 8);
  const std::string a = MakeOld("a.kal", plain, {Rsa("alice", SharedTestRsaKey(0).publicPem)});
  const std::string b = MakeOld("b.kal", plain, {Rsa("bob", SharedTestRsaKey(1).publicPem)});
  const std::string c = MakeOld("c.kal", plain, {Rsa("alice", SharedTestRsaKey(0).publicPem)});
  const std::string before = ReadWholeFile(b);
  ProcessResult r = Run({"--rsa-key=alice.pem", "--rsa-key-username=alice", "a.kal", "b.kal", "c.kal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Converted a.kal (2023103 to 2026102)\n"
            "ERROR: User alice does not have access to b.kal\n"
            "Converted c.kal (2023103 to 2026102)\n"
            "Converted 2, skipped 0, failed 1\n");
  ExpectOpensBothWays(a, plain, kSecret, "alice", SharedTestRsaKey(0).privatePem);
  ExpectOpensBothWays(c, plain, kSecret, "alice", SharedTestRsaKey(0).privatePem);
  EXPECT_EQ(ReadWholeFile(b), before);
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

TEST_F(ConvertRsaTest, CrashBeforeTheRenameLeavesTheOldFileAndOnlyOurTemporaryFiles) {
  const std::string plain = Pattern(40000, 9);
  const std::string path = MakeOld("f.kal", plain, {Rsa("alice", SharedTestRsaKey(0).publicPem)});
  const std::string before = ReadWholeFile(path);
  const std::set<std::string> listing = FileNamesIn(dir.path());
  const std::vector<std::string> args = {"--rsa-key=alice.pem", "--rsa-key-username=alice", "f.kal"};

  // Any value but "1" has no effect.
  for (const char* value : {"0", "yes", ""}) {
    const std::string copy = dir.Write("other-" + std::string(value) + ".kal", before);
    ProcessOptions options;
    options.environment["KALMOR_TEST_CRASH_BEFORE_RENAME"] = value;
    std::vector<std::string> other = args;
    other.back() = std::filesystem::path(copy).filename().string();
    EXPECT_EQ(Run(other, options).status, 0) << value;
    std::filesystem::remove(copy);
  }

  ProcessOptions crash;
  crash.environment["KALMOR_TEST_CRASH_BEFORE_RENAME"] = "1";
  ProcessResult r = Run(args, crash);
  EXPECT_EQ(r.status, 137) << r.err;
  EXPECT_EQ(ReadWholeFile(path), before);
  std::vector<std::string> leftovers;
  for (const auto& name : FileNamesIn(dir.path())) {
    if (listing.count(name) == 0) leftovers.push_back(name);
  }
  // The conversion's temporary file and the rewrite's flushed copy of it.
  ASSERT_EQ(leftovers.size(), 2u);
  EXPECT_EQ(leftovers[0].rfind("f.kal.kalshift_", 0), 0u) << leftovers[0];
  EXPECT_EQ(leftovers[1], leftovers[0] + ".add-user.tmp");

  r = Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Converted f.kal (2023103 to 2026102)\n");
  ExpectOpensBothWays(path, plain, kSecret, "alice", SharedTestRsaKey(0).privatePem);
}

}  // namespace
