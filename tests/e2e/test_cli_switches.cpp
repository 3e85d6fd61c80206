// Switch parsing seen from outside: every rejection with its message, value
// trimming, the bounds of the numeric switches, and the switches that act
// while they are parsed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Process.h"
#include "TempDir.h"
#include "crypto/RsaErrors.h"

namespace {

// Runs the built tool as a child process with one or a few switches and checks its exit status,
// together with standard output, standard error or the directories it made. Nearly every run also
// gets --check and a small plain file, so a run whose switches are accepted has harmless work to
// do and ends with 0, while a refused switch ends it with 1. Relative names in the switches
// resolve against the test's temporary directory, which is the working directory of the run. The
// bounds are covered in pairs: the last accepted value in one place, the first refused one in
// another.
struct Rejection {
  // Only the switches under test, since the loop appends --check and the file itself. It must hold
  // at least one element, because args[0] labels the failures.
  std::vector<std::string> args;
  std::string err;  // the whole of standard error
};

// GoogleTest builds a new fixture object for each test, so files never carry over from one test to
// another. The cases of a table inside one test do share the directory.
class SwitchTest : public ::testing::Test {
 protected:
  // A file that --check accepts, so that a run of accepted switches ends
  // with status 0.
  std::string Plain() { return dir.Write("plain.txt", "hello"); }
  ProcessResult Run(const std::vector<std::string>& args) const { return RunToolIn(dir.path(), args); }
  TempDir dir;
};

TEST_F(SwitchTest, RejectedSwitchesPrintTheirMessageAndEndTheRun) {
  // The messages are compared whole, so their differences count: an unknown single-dash switch
  // gets "ERROR:", an unknown double-dash one does not and is printed in lower case, as
  // --Bogus=Value shows. Both are cut at the equals sign. A third dash is tolerated, so ---outdir
  // is reported as --outdir. The numbers 999 and 10000001 lie one outside the range of --new-iter,
  // and 256 characters is one more than a certificate ID may have.
  const std::vector<Rejection> cases = {
      {{"-r"}, "ERROR: Unknown switch -r\nExiting...\n"},
      {{"-"}, "ERROR: Unknown switch -\nExiting...\n"},
      {{"-x", "-v"}, "ERROR: Unknown switch -x\nExiting...\n"},
      // A mistyped secret switch: the value never reaches the output.
      {{"-password=secret"}, "ERROR: Unknown switch -password\nExiting...\n"},
      {{"-smartcard-pin=1234"}, "ERROR: Unknown switch -smartcard-pin\nExiting...\n"},
      {{"--pasword=secret"}, "Unknown or invalid --pasword\nExiting...\n"},
      {{"--"}, "Unknown or invalid --\nExiting...\n"},
      {{"--Bogus=Value"}, "Unknown or invalid --bogus\nExiting...\n"},
      {{"---outdir"}, "ERROR: --outdir requires an input argument\n"},
      {{"--debug=0"}, "ERROR: Invalid value passed to --debug\n"},
      {{"--debug=2x"}, "ERROR: Invalid value passed to --debug\n"},
      {{"--iter"}, "ERROR: --iter requires a number: --iter=1000\n"},
      {{"--iter=0"}, "ERROR: --iter requires a number: --iter=1000\n"},
      {{"--iter=abc"}, "ERROR: --iter requires a number: --iter=1000\n"},
      {{"--iter=5x"}, "ERROR: --iter requires a number: --iter=1000\n"},
      {{"--iter=1000abc"}, "ERROR: --iter requires a number: --iter=1000\n"},
      {{"--new-iter=5000 x"}, "ERROR: --new-iter must be 1000 to 10000000\n"},
      {{"--jobs=2x"}, "ERROR: --jobs requires a number: --jobs=4\n"},
      {{"--new-iter"}, "ERROR: --new-iter must be 1000 to 10000000\n"},
      {{"--new-iter=999"}, "ERROR: --new-iter must be 1000 to 10000000\n"},
      {{"--new-iter=10000001"}, "ERROR: --new-iter must be 1000 to 10000000\n"},
      {{"--new-iter=99999999999999"}, "ERROR: --new-iter must be 1000 to 10000000\n"},
      {{"--rsa-key-passphrase"}, "ERROR: --rsa-key-passphrase requires an input argument\n"},
      {{"--rsa-key-passphrase-file="}, "ERROR: --rsa-key-passphrase-file requires an input argument\n"},
      {{"--RSA-KEY-PASSPHRASE-FD"}, "ERROR: --rsa-key-passphrase-fd requires an input argument\n"},
      {{"--password-file"}, "ERROR: --password-file requires an input argument\n"},
      {{"--password-fd=\"\""}, "ERROR: --password-fd requires an input argument\n"},
      {{"--password-fd=3a"}, "ERROR: Invalid file descriptor 3a\n"},
      {{"--password-fd=1234567"}, "ERROR: Invalid file descriptor 1234567\n"},
      {{"--password-file=missing.txt"}, "ERROR: Cannot open secret file missing.txt: No such file or directory\n"},
      {{"--key"}, "ERROR: --key requires an input argument\n"},
      {{"--key=missing.key"}, "ERROR: Key file missing.key does not exist or cannot be read\n"},
      {{"--key=."}, "ERROR: Key file . does not exist or cannot be read\n"},
      {{"--key=empty.key"}, "ERROR: Key file empty.key is empty\n"},
      {{"--rsa-key"}, "ERROR: --rsa-key missing filename: --rsa-key=/$HOME/keys/rsa_key.pem\n"},
      {{"--rsa-key=missing.pem"}, "ERROR: Private RSA key file missing.pem does not exist or cannot be read\n"},
      {{"--rsa-key-username"}, "ERROR: --rsa-key-username missing name: --rsa-key-username=$(whoami)\n"},
      {{"--smartcard-username="}, "ERROR: --smartcard-username missing name: --smartcard-username=$(whoami)\n"},
      {{"--smartcard-cert-id"}, "ERROR: --smartcard-cert-id missing ID: --smartcard-cert-id=01\n"},
      {{"--smartcard-cert-id=" + std::string(256, 'a')}, "ERROR: --smartcard-cert-id is longer than 255 characters\n"},
      {{"--smartcard-pin"}, "ERROR: --smartcard-pin missing pin number: --smartcard-pin=12345\n"},
      {{"--smartcard-pin-file"}, "ERROR: --smartcard-pin-file requires an input argument\n"},
      {{"--smartcard-pin-fd"}, "ERROR: --smartcard-pin-fd requires an input argument\n"},
      {{"--smartcard-slot"}, "ERROR: --smartcard-slot needs a slot ID: --smartcard-slot=1 or --smartcard-slot=0x4\n"},
      {{"--smartcard-slot=0x"}, "ERROR: --smartcard-slot needs a slot ID: --smartcard-slot=1 or --smartcard-slot=0x4\n"},
      {{"--smartcard-slot=12a"}, "ERROR: --smartcard-slot needs a slot ID: --smartcard-slot=1 or --smartcard-slot=0x4\n"},
      {{"--smartcard-slot=" + std::string(21, '1')},
       "ERROR: --smartcard-slot needs a slot ID: --smartcard-slot=1 or --smartcard-slot=0x4\n"},
  };
  std::string plain = Plain();
  // Has to exist with no content, or --key=empty.key would get the "does not exist" message
  // instead. The missing.* names in the table must never be created here.
  dir.Write("empty.key", "");
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // These follow the switches, so a value wrongly accepted would let the check run and show up
    // as status 0 and a line on standard output.
    args.push_back("--check");
    args.push_back(plain);
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

TEST_F(SwitchTest, AcceptedValuesAtTheirBounds) {
  // The longest accepted values stand one below refusals in the table above: 255 characters
  // against 256, and 20 slot digits against 21. Twenty nines exceed what 64 bits can hold, so
  // acceptance here does not mean that the slot number is usable. Blanks around a number are
  // dropped, but "5000 x" is refused.
  const std::vector<std::vector<std::string>> cases = {
      {"--new-iter=1000"},  {"--new-iter=10000000"}, {"--NEW-ITER= 5000 "}, {"--iter= 5 "},
      {"--iter=1"},         {"--debug"},             {"--debug=3"},         {"-vx"},
      {"-o"},               {"-O"},                  {"-R"},                {"--fips", "--no-fips"},
      {"--allow-unencrypted"}, {"--smartcard-cert-id=" + std::string(255, 'a')},
      {"--smartcard-slot=0x1F"}, {"--smartcard-slot=" + std::string(20, '9')},
      {"--smartcard-allow-final-try"}, {"--smartcard-allow-pin-count-low"},
      {"--smartcard-provider=/nowhere/module.so"}, {"--smartcard-username=bob"},
      {"--rsa-key-username=alice"}, {"--smartcard-cert"}, {"--verbose"},
  };
  std::string plain = Plain();
  for (const auto& c : cases) {
    std::vector<std::string> args = c;
    args.push_back("--check");
    args.push_back(plain);
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 0) << c[0] << "\n" << r.err;
    // The line shows that parsing finished and the check ran. It is the same for the debug and
    // verbose cases, so those switches must add nothing to standard output.
    EXPECT_EQ(r.out, plain + ": not an kalmor encrypted file\n") << c[0];
  }
}

TEST_F(SwitchTest, SecretOnTheCommandLineWarnsButIsAccepted) {
  std::string plain = Plain();
  struct Case {
    std::string arg, warning;
  } cases[] = {
      {"--password=abc", "WARNING: --password=value puts the secret on the command line, where other users can read "
                         "it. Use --password-file or --password-fd instead.\n"},
      {"--rsa-key-passphrase=abc",
       "WARNING: --rsa-key-passphrase=value puts the secret on the command line, where other users can read it. Use "
       "--rsa-key-passphrase-file or --rsa-key-passphrase-fd instead.\n"},
      {"--smartcard-pin=1234", "WARNING: --smartcard-pin=value puts the secret on the command line, where other "
                               "users can read it. Use --smartcard-pin-file or --smartcard-pin-fd instead.\n"},
  };
  // Comparing all of standard error also proves that the secret itself, such as abc, is not
  // repeated in the warning.
  for (const auto& c : cases) {
    ProcessResult r = Run({c.arg, "--check", plain});
    EXPECT_EQ(r.status, 0) << c.arg;
    EXPECT_EQ(r.err, c.warning);
  }
  // Without a value nothing is on the command line and nothing is said.
  ProcessResult r = Run({"--password", "--check", plain});
  // A bare --password is accepted, unlike a bare --rsa-key-passphrase or --smartcard-pin, which
  // are errors.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(SwitchTest, EngineSwitchIsAcceptedWithANote) {
  // No file exists at this path in the test directory's setup, and the run must succeed without
  // one.
  ProcessResult r = Run({"--smartcard-engine=/x/engine.so", "--check", Plain()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "NOTE: --smartcard-engine is ignored, this build loads the PKCS#11 provider module directly\n");
}

TEST_F(SwitchTest, OutdirValuesLoseBlanksBeforeQuotes) {
  std::string plain = Plain();
  // Outer blanks go first, then the quotes, so the blank between x and y stays. The directory made
  // by the run reveals the value that was parsed.
  EXPECT_EQ(Run({"--outdir= 'x y' ", "--check", plain}).status, 0);
  EXPECT_TRUE(PathExists(dir / "x y"));
  EXPECT_EQ(Run({"--outdir=' z '", "--check", plain}).status, 0);
  // Windows drops the blanks that end a file name.
  EXPECT_TRUE(PathExists(dir / (TestingWindowsBuild() ? " z" : " z ")));
  // The value is "q"" with one quote at the front and two at the end, and all three are removed.
  EXPECT_EQ(Run({"--outdir=\"q\"\"", "--check", plain}).status, 0);
  EXPECT_TRUE(PathExists(dir / "q"));
}

TEST_F(SwitchTest, OutdirCreatesTheWholeTreeAtParseTime) {
  std::string plain = Plain();
  // The missing parents a and a/b must be made too, and the trailing slash must do no harm.
  ProcessResult r = Run({"--check", "--outdir=a/b/c/", plain});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  // Fatal on failure, because st would otherwise be read uninitialised below.
  ASSERT_EQ(::stat((dir / "a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(SwitchTest, OutdirThatIsAFileOrCannotBeMadeIsRefused) {
  std::string plain = Plain();
  ProcessResult r = Run({"--outdir=plain.txt", "--check", plain});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Bad output DIR specified\nplain.txt is a file name\n");

  // A regular file cannot hold a subdirectory, so this fails even for root, which a test based on
  // permissions would not.
  r = Run({"--outdir=plain.txt/sub", "--check", plain});
  EXPECT_EQ(r.status, 1);
  // The system's reason follows (its words differ between systems).
  EXPECT_EQ(r.err.rfind("ERROR: Error making directory plain.txt/sub: ", 0), 0u) << r.err;
}

TEST_F(SwitchTest, KeyFilesAreReadWithTheirSizeLimits) {
  std::string plain = Plain();
  // 65536 bytes is the largest size accepted, and one byte more is refused.
  dir.Write("ok.key", std::string(65536, 'k'));
  dir.Write("big.key", std::string(65537, 'k'));
  EXPECT_EQ(Run({"--key=ok.key", "--check", plain}).status, 0);
  ProcessResult r = Run({"--key=big.key", "--check", plain});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;

  dir.Write("ok.pem", std::string(65536, 'p'));
  dir.Write("big.pem", std::string(65537, 'p'));
  // The content is just repeated letters, not a PEM key, so success here shows that this run
  // checks the size without needing a valid key.
  EXPECT_EQ(Run({"--rsa-key=ok.pem", "--check", plain}).status, 0);
  r = Run({"--rsa-key=big.pem", "--check", plain});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERROR: RSA_ERROR_KEY_BUFFER_OVERFLOW: private RSA key file big.pem is larger than 65536 bytes, the most "
            "a key file may hold\n");
}

TEST_F(SwitchTest, SecretFileSwitchNamesAreCaseInsensitive) {
  std::string plain = Plain();
  dir.Write("pw.txt", "secret\n");
  ProcessResult r = Run({"--PASSWORD-FILE=pw.txt", "--check", plain});
  EXPECT_EQ(r.status, 0) << r.err;
  // A file with nothing but a line end counts as empty, although its size is not zero.
  dir.Write("empty.txt", "\n");
  r = Run({"--password-file=empty.txt", "--check", plain});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: empty.txt is empty\n");
}

TEST_F(SwitchTest, PasswordFromStandardInputDescriptor) {
  std::string plain = Plain();
  // Run offers no way to supply standard input, so this test calls RunTool and has to set the
  // working directory itself.
  ProcessOptions options;
  options.workingDirectory = dir.path();
  // Only acceptance of input with a second line is checked, not which password results from it.
  options.standardInput = "from-stdin\nrest";
  ProcessResult r = RunTool({"--password-fd=-", "--check", plain}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  options.standardInput = "";
  r = RunTool({"--password-fd=-", "--check", plain}, options);
  EXPECT_EQ(r.status, 1);
  // The message names descriptor 0, which is what "-" was turned into.
  EXPECT_EQ(r.err, "ERROR: file descriptor 0 is empty\n");
}

}  // namespace
