// Runs of the program inside one test process, each with a run context of
// its own: nothing one run parses, reads or derives reaches the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ConversionTest.h"
#include "OldFileFixtures.h"
#include "TestBytes.h"
#include "TestRsaKeys.h"
#include "V2TestFiles.h"
#include "tool/Output.h"
#include "tool/RunContext.h"
#include "tool/RunLoop.h"

using namespace kalshift::tool;
namespace fs = std::filesystem;

namespace {

std::vector<std::string>& CapturedLines() {
  static std::vector<std::string> lines;
  return lines;
}

void Capture(Stream, const char* text, size_t length, bool) { CapturedLines().emplace_back(text, length); }

class RunContextTest : public ConversionTest {
 protected:
  void SetUp() override {
    CapturedLines().clear();
    RedirectLines(Capture);
  }
  void TearDown() override { RedirectLines(nullptr); }

  // One whole run in this process, as the program makes it from `args`.
  static int RunInProcess(RunContext& run, std::vector<std::string> args) {
    args.insert(args.begin(), {"kalshift", "--new-iter=1000"});
    std::vector<std::vector<char>> buffers;
    for (const std::string& a : args) buffers.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
    std::vector<char*> argv;
    for (auto& b : buffers) argv.push_back(b.data());
    run.program.name = argv[0];
    return Convert(run, static_cast<int>(argv.size()), argv.data());
  }
};

// The first run has its own RSA user, key and --outdir; the second another
// user and key, in place.  A public key, an output directory or a user kept
// from the first run would give the second file the wrong RSA slot or put
// it in the wrong place.
TEST_F(RunContextTest, TwoRunsInOneProcessEachUseOnlyTheirOwnSettings) {
  const TestRsaKeyPair& alice = SharedTestRsaKey(0);
  const TestRsaKeyPair& bob = SharedTestRsaKey(1);
  V1WriteOptions forAlice;
  forAlice.users.push_back({.userName = "alice", .publicKeyPem = alice.publicPem});
  V1WriteOptions forBob;
  forBob.users.push_back({.userName = "bob", .publicKeyPem = bob.publicPem});
  const std::string a = MakeOld("a.kal", "alice's data", forAlice);
  const std::string b = MakeOld("b.kal", "bob's data", forBob);
  const std::string alicePem = dir.Write("alice.pem", alice.privatePem);
  const std::string bobPem = dir.Write("bob.pem", bob.privatePem);
  const std::string out = dir.MakeDir("out");

  {
    RunContext first;
    ASSERT_EQ(RunInProcess(first, {"--rsa-key=" + alicePem, "--rsa-key-username=alice", "--outdir=" + out, a}), 0)
        << ::testing::PrintToString(CapturedLines());
    ASSERT_TRUE(fs::exists(out + "/a.kal"));
  }
  const std::vector<std::string> firstLines = CapturedLines();
  CapturedLines().clear();

  RunContext second;
  ASSERT_EQ(RunInProcess(second, {"--rsa-key=" + bobPem, "--rsa-key-username=bob", b}), 0)
      << ::testing::PrintToString(CapturedLines());
  EXPECT_EQ(CapturedLines(), std::vector<std::string>{"Converted " + b + " (2023103 to 2026102)"});
  EXPECT_FALSE(fs::exists(out + "/b.kal"));
  const DecodedV2 byBob = DecodeV2WithRsaKey(ReadWholeFile(b), "bob", bob.privatePem);
  ASSERT_TRUE(byBob.ok) << byBob.failure;
  EXPECT_EQ(ToString(byBob.data), "bob's data");
  EXPECT_FALSE(DecodeV2WithRsaKey(ReadWholeFile(b), "alice", alice.privatePem).ok);
  EXPECT_EQ(firstLines, std::vector<std::string>{"Converted " + a + " to " + out + "/a.kal (2023103 to 2026102)"});
}

// Switches that only set a flag (-R, -o, -v) and the password stay with the
// run that was given them.
TEST_F(RunContextTest, FlagsAndThePasswordOfOneRunAreNotSeenByTheNext) {
  const std::string sub = dir.MakeDir("tree");
  MakeOld("tree/x.kal", "x");
  const std::string pw = dir.Write("pw.txt", std::string(kPassword) + "\n");
  {
    RunContext first;
    ASSERT_EQ(RunInProcess(first, {"-R", "-v", "--password-file=" + pw, sub}), 0)
        << ::testing::PrintToString(CapturedLines());
  }
  CapturedLines().clear();
  RunContext second;
  EXPECT_EQ(RunInProcess(second, {sub}), 1);
  EXPECT_EQ(CapturedLines(), std::vector<std::string>{"ERROR: " + sub + " is a directory, use -R to convert the files in it"});
  EXPECT_TRUE(second.settings.password.IsEmpty());
  EXPECT_EQ(second.program.verbose, 0);
}

}  // namespace
