// The run loop: --check and format detection, file collection with -R, the
// crypto start-up decisions and the credential checks before converting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "OpenSslTestConfig.h"
#include "Process.h"
#include "TempDir.h"
#include "V2TestFiles.h"

namespace {

std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

class RunLoopTest : public ::testing::Test {
 protected:
  ProcessResult Run(const std::vector<std::string>& args, ProcessOptions options = {}) const {
    return RunToolIn(dir.path(), args, std::move(options));
  }
  TempDir dir;
};

TEST_F(RunLoopTest, CheckReportsTheFormatOfEachFile) {
  struct Case {
    std::string name, bytes, report;
  } cases[] = {
      {"v2.enc", kV2Magic + "rest of header", ": 2026102 format"},
      {"v2-exact.enc", kV2Magic, ": 2026102 format"},
      {"v2-short.enc", kV2Magic.substr(0, 7), ": not an kalmor encrypted file"},
      {"old3.enc", Le32(2023103) + std::string(100, 'x'), ": old format, convert with kalshift"},
      {"old2-short.enc", Le32(2023102) + "ab", ": old format, convert with kalshift"},
      {"other-number.enc", Le32(2023104) + std::string(10, 'x'), ": not an kalmor encrypted file"},
      {"three.enc", Le32(2023103).substr(0, 3), ": not an kalmor encrypted file"},
      {"empty.enc", "", ": not an kalmor encrypted file"},
      {"text.txt", "plain text\n", ": not an kalmor encrypted file"},
  };
  std::vector<std::string> args{"--check"};
  std::string expected;
  for (const auto& c : cases) {
    dir.Write(c.name, c.bytes);
    args.push_back(c.name);
    expected += c.name + c.report + "\n";
  }
  ProcessResult r = Run(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

TEST_F(RunLoopTest, CheckGoesOnAfterAFileThatCannotBeOpened) {
  dir.Write("b.enc", kV2Magic);
  ProcessResult r = Run({"--check", "missing.enc", "b.enc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Cannot open missing.enc: No such file or directory\n");
  EXPECT_EQ(r.out, "b.enc: 2026102 format\n");
}

TEST_F(RunLoopTest, NoFileNamed) {
  for (auto args : std::vector<std::vector<std::string>>{{"--check"}, {"-v"}, {"--check", ""}}) {
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: No file name specified\n");
  }
  // An empty directory walked with -R adds nothing either.
  dir.MakeDir("empty");
  ProcessResult r = Run({"--check", "-R", "empty"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: No file name specified\n");
}

TEST_F(RunLoopTest, DirectoryNeedsAnEarlierRecursiveSwitch) {
  dir.Write("tree/a.enc", kV2Magic);
  ProcessResult r = Run({"--check", "tree", "-R"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: tree is a directory, use -R to convert the files in it\n");
  EXPECT_EQ(r.out, "");
  r = Run({"--check", "-R", "tree"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tree/a.enc: 2026102 format\n");
}

TEST_F(RunLoopTest, WalkIsBreadthFirstAndNamedFilesComeFirst) {
  dir.Write("tree/top.enc", kV2Magic);
  dir.Write("tree/sub1/deep/d.enc", kV2Magic);
  dir.Write("tree/sub1/s1.enc", kV2Magic);
  dir.Write("tree/sub2/s2.enc", kV2Magic);
  dir.Write("tree/.hidden", "x");
  dir.Write("named.enc", kV2Magic);
  ProcessResult r = Run({"--check", "-R", "tree", "named.enc"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = r.out.substr(start, nl - start);
    lines.push_back(line.substr(0, line.find(':')));
  }
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "named.enc");
  auto pos = [&](const std::string& name) {
    return std::find(lines.begin(), lines.end(), name) - lines.begin();
  };
  // Files of a level come before any file of the next level.
  for (const char* top : {"tree/top.enc", "tree/.hidden"}) {
    EXPECT_LT(pos(top), pos("tree/sub1/s1.enc")) << top;
    EXPECT_LT(pos(top), pos("tree/sub2/s2.enc")) << top;
  }
  EXPECT_LT(pos("tree/sub1/s1.enc"), pos("tree/sub1/deep/d.enc"));
  EXPECT_LT(pos("tree/sub2/s2.enc"), pos("tree/sub1/deep/d.enc"));
}

TEST_F(RunLoopTest, RelativeAndAbsoluteWalksFindTheSameFiles) {
  dir.Write("tree/a.enc", kV2Magic);
  dir.Write("tree/sub/b.enc", kV2Magic);
  ProcessResult rel = Run({"--check", "-R", "tree/"});
  ProcessResult abs = Run({"--check", "-R", dir / "tree"});
  EXPECT_EQ(rel.out, "tree/a.enc: 2026102 format\ntree/sub/b.enc: 2026102 format\n");
  EXPECT_EQ(abs.out, dir / "tree/a.enc: 2026102 format\n" + dir / "tree/sub/b.enc: 2026102 format\n");
}

TEST_F(RunLoopTest, BackslashIsAnOrdinaryCharacterOfANameInTheWalk) {
  KALSHIFT_SKIP_ON_WINDOWS("a backslash separates path components on Windows");
  dir.Write("tree/odd\\dir/a.enc", kV2Magic);
  ProcessResult r = Run({"--check", "-R", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "tree/odd\\dir/a.enc: 2026102 format\n");
}

TEST_F(RunLoopTest, LinksBackIntoTheTreeAreListedOnce) {
  dir.Write("tree/a.enc", kV2Magic);
  dir.Write("tree/sub/b.enc", kV2Magic);
  ASSERT_EQ(::symlink("..", (dir / "tree/sub/up").c_str()), 0);
  ASSERT_EQ(::symlink(".", (dir / "tree/self").c_str()), 0);
  ProcessResult r = Run({"--check", "-R", "tree"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tree/a.enc: 2026102 format\ntree/sub/b.enc: 2026102 format\n");
}

TEST_F(RunLoopTest, UnlistableSubdirectoryEndsTheRunBeforeAnyFile) {
  KALSHIFT_SKIP_ON_WINDOWS("runs the program as another user, and wine runs only for the owner of its prefix; Windows decides access by ACLs");
  dir.Write("tree/a.enc", kV2Magic);
  dir.MakeDir("tree/locked");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "tree").c_str(), 0755);
  ::chmod((dir / "tree/a.enc").c_str(), 0644);
  ::chmod((dir / "tree/locked").c_str(), 0700);
  ProcessOptions options;
  if (::geteuid() == 0) options.runAsUser = 65534;  // root could enter any directory
  else ::chmod((dir / "tree/locked").c_str(), 0);
  ProcessResult r = Run({"--check", "-R", "tree"}, options);
  ::chmod((dir / "tree/locked").c_str(), 0700);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Error opening tree/locked\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(RunLoopTest, FipsModeRefusesToConvert) {
  dir.Write("old.enc", Le32(2023103) + std::string(100, 'x'));
  ProcessOptions byswitch;
  byswitch.environment = FipsEnvironment(dir.path());
  ProcessOptions byvariable = byswitch;
  byvariable.environment["KALMOR_FIPS"] = "1";
  for (const auto& [args, options] : std::vector<std::pair<std::vector<std::string>, ProcessOptions>>{
           {{"--fips", "--key=old.enc", "old.enc"}, byswitch}, {{"--key=old.enc", "old.enc"}, byvariable}}) {
    ProcessResult r = Run(args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Old format files cannot be read in FIPS mode, rerun kalshift with --no-fips\n");
  }
}

TEST_F(RunLoopTest, MissingFipsProviderNamesBothVariables) {
  dir.Write("old.enc", Le32(2023103) + std::string(100, 'x'));
  ProcessOptions options;
  options.environment = {{"OPENSSL_CONF", std::nullopt}, {"OPENSSL_MODULES", dir.path()}, {"KALMOR_FIPS", "1"}};
  ProcessResult r = Run({"--password=abcdefgh", "old.enc"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("WARNING: ", 0), 0u);
  EXPECT_NE(r.err.find("\nERROR: FIPS mode: the OpenSSL FIPS provider could not be loaded. Install the FIPS "
                       "provider and run openssl fipsinstall, or use --no-fips\n  OPENSSL_CONF=(not set)\n  "
                       "OPENSSL_MODULES=" + dir.path()),
            std::string::npos)
      << r.err;
}

TEST_F(RunLoopTest, NoFipsOverridesTheEnvironment) {
  dir.Write("new.enc", kV2Magic);
  ProcessOptions options;
  options.environment = FipsEnvironment(dir.path());
  options.environment["KALMOR_FIPS"] = "1";
  ProcessResult r = Run({"--no-fips", "-v", "--key=new.enc", "new.enc"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "FIPS mode off, provider: OpenSSL Default Provider 3.5.7\nOpenSSL build: OpenSSL 3.5.7 LTS built in\n"
            "Using key file to open the old files\n"
            "Skipping new.enc, already in the 2026102 format\n");
}

TEST_F(RunLoopTest, CredentialChecksBeforeConverting) {
  dir.Write("new.enc", kV2Magic);
  dir.Write("k.pem", "-----BEGIN PRIVATE KEY-----\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--rsa-key=k.pem", "new.enc"}, "ERROR: --rsa-key requires --rsa-key-username\n"},
      {{"--smartcard-cert", "new.enc"}, "ERROR: --smartcard-cert requires --smartcard-username\n"},
      // No terminal: the prompt cannot read a key.
      {{"new.enc"},
       "Invalid entry!\nWithout a terminal, give the password with --password-file=file or --password-fd=n\n"},
      {{"--password", "new.enc"}, "Invalid entry!\n"},
      {{"--smartcard-cert", "--smartcard-username=bob", "new.enc"}, "Invalid entry!\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  ProcessResult r = Run({"new.enc"});
  EXPECT_EQ(r.out, "Password: \n");
  r = Run({"--smartcard-cert", "--smartcard-username=bob", "new.enc"});
  EXPECT_EQ(r.out, "Smart card PIN: \n");
}

TEST_F(RunLoopTest, KeyFileAloneAsksNothingAndPasswordWins) {
  dir.Write("new.enc", kV2Magic);
  dir.Write("k.key", "0123456789abcdef");
  ProcessResult r = Run({"--key=k.key", "new.enc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Skipping new.enc, already in the 2026102 format\n");
  r = Run({"--key=k.key", "-v", "--password-fd=-", "new.enc"}, [] {
    ProcessOptions o;
    o.standardInput = "pw\n";
    return o;
  }());
  EXPECT_EQ(r.err.find("Using key file"), std::string::npos);
}

TEST_F(RunLoopTest, NamedNonKalmorFileFailsButWalkedOneIsSkipped) {
  dir.Write("tree/plain.txt", "text");
  dir.Write("tree/new.enc", kV2Magic);
  dir.Write("named.txt", "text");
  dir.Write("k.key", "0123456789abcdef");
  ProcessResult r = Run({"--key=k.key", "-R", "tree"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Skipping tree/new.enc, already in the 2026102 format\nConverted 0, skipped 2, failed 0\n");
  r = Run({"--key=k.key", "-v", "-R", "tree"});
  EXPECT_NE(r.err.find("Skipping tree/plain.txt, not an kalmor encrypted file\n"), std::string::npos);
  r = Run({"--key=k.key", "named.txt", "missing.enc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERROR: named.txt is not an kalmor encrypted file\nERROR: Cannot open missing.enc: No such file or directory\n"
            "Converted 0, skipped 0, failed 2\n");
}

}  // namespace
