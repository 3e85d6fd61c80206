// Messages that tell the administrator what happened: the system's reason
// where the operating system refused, and what an old file without an
// integrity record could not show.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ConversionTest.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestMount.h"
#include "TestRsaKeys.h"
#include "ToolUnderTest.h"
#include "V1TestWriter.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

class MessagesTest : public ConversionTest {
 protected:
  void SetUp() override {
    dir.Write("pw.txt", std::string(kPassword) + "\n");
    // Readable for the unprivileged user of the cases that need one.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "pw.txt").c_str(), 0644);
  }
  // As a user without root's way past access rights.
  static ProcessOptions Unprivileged() {
    ProcessOptions options;
    if (::geteuid() == 0) options.runAsUser = 65534;
    return options;
  }
};

TEST_F(MessagesTest, OldFileWithoutIntegrityRecordIsConvertedWithANote) {
  const std::string plain = Pattern(5000);
  MakeOld("bare.kal", plain, {.integrity = false});
  MakeOld("sealed.kal", plain);
  ProcessResult r = Run({"--password-file=pw.txt", "bare.kal", "sealed.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Converted bare.kal (2023103 to 2026102)\n"
            "NOTE: bare.kal has no integrity record, so removed or reordered chunks and a cut at a chunk boundary "
            "could not be checked\n"
            "Converted sealed.kal (2023103 to 2026102)\n"
            "Converted 2, skipped 0, failed 0\n");
  for (const char* name : {"bare.kal", "sealed.kal"}) {
    V2ReadResult v2 = ReadV2(dir / name, kPassword);
    ASSERT_TRUE(v2.Ok()) << name << ": " << v2.error;
    EXPECT_TRUE(ToString(v2.data) == plain) << name;
  }
}

// The lines of a run, sorted: several jobs may print the lines of
// different files in another order.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A failure names the file it is about, in the same line, with one job
// and with two: the file's name, then the specified text.  The file that
// fails stands beside one that converts, so that two workers share the run.
TEST_F(MessagesTest, EveryFailureNamesItsFileWithAnyJobCount) {
  dir.Write("alice.pem", SharedTestRsaKey(0).privatePem);
  const V1UserBlock alice{.userName = "alice", .keyType = 1, .publicKeyPem = SharedTestRsaKey(0).publicPem};
  V1UserBlock undecryptable = alice;
  undecryptable.wrappedKey = std::string(256, '\xff');  // a number above the key's modulus
  V1UserBlock invalid = alice;
  invalid.nameLengthField = 5000;
  V1UserBlock fifteen = alice;
  fifteen.wrapPlain = "saltsalt1234567";
  struct Case {
    const char* what;
    V1WriteOptions options;
    std::string line;
  };
  const Case cases[] = {
      {"a key block the key cannot decrypt",
       {.users = {undecryptable}},
       "ERROR: bad.kal: RSA private key decrypt failed RSA_ERROR_PRIVATE_KEY_DECRYPT"},
      {"an invalid block", {.users = {invalid}}, "ERROR: bad.kal: Invalid block in static data area"},
      {"a 15-byte unwrapped key", {.users = {fifteen}}, "ERROR: bad.kal: Bad length for decrypted key"},
      {"a bad static data header",
       {.users = {alice}, .startCheckword = 0xABAC},
       "ERROR: bad.kal: Bad static data header start checkword"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> oneJob;
    for (const char* jobs : {"--jobs=1", "--jobs=2"}) {
      SCOPED_TRACE(jobs);
      const std::string plain = Pattern(3000);
      MakeOld("good.kal", plain, {.users = {alice}});
      const std::string bad = MakeOld("bad.kal", "other", c.options);
      const std::string before = ReadWholeFile(bad);
      ProcessResult r = Run({"--rsa-key=alice.pem", "--rsa-key-username=alice", jobs, "good.kal", "bad.kal"});
      // Windows starts no workers and says so; the rest is the same.
      const std::string jobsNote =
          "NOTE: --jobs is ignored on this system, which cannot start worker processes; files are converted one at a "
          "time\n";
      if (TestingWindowsBuild() && r.err.find(jobsNote) != std::string::npos)
        r.err.erase(r.err.find(jobsNote), jobsNote.size());
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(c.line + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(SortedLines(r.err), SortedLines("Converted good.kal (2023103 to 2026102)\n" + c.line +
                                                "\nConverted 1, skipped 0, failed 1\n"));
      EXPECT_EQ(ReadWholeFile(bad), before);
      if (oneJob.empty()) {
        oneJob = SortedLines(r.err);
      } else {
        EXPECT_EQ(SortedLines(r.err), oneJob);
      }
    }
  }
}

// Each refusal keeps its message and adds the system's reason; nothing is
// changed on disk.
TEST_F(MessagesTest, RefusalsOfTheSystemNameTheReason) {
  KALSHIFT_SKIP_ON_WINDOWS(
      "runs the program as another user, and wine runs only for the owner of its prefix; Windows decides access by "
      "ACLs");
  const std::string locked = MakeOld("locked.kal", "data");
  ::chmod(locked.c_str(), 0);
  const std::string before = ReadWholeFile(locked);
  const std::string kept = MakeOld("kept.kal", "data");
  ::chmod(kept.c_str(), 0644);
  const std::string keptBefore = ReadWholeFile(kept);
  dir.MakeDir("out");
  ::chmod((dir / "out").c_str(), 0555);
  // A file named like a temporary file of a run, and a private RSA key,
  // that the user may not read.
  const std::string leftover = dir.Write("x.kal.kalshift_0123456789abcdef.tmp", before);
  ::chmod(leftover.c_str(), 0);
  ::chmod(dir.Write("locked.pem", SharedTestRsaKey(0).privatePem).c_str(), 0);
  struct Case {
    std::vector<std::string> args;
    std::string errStart;
  } cases[] = {
      {{"--password-file=pw.txt", "locked.kal"}, "ERROR: Cannot open locked.kal: Permission denied\n"},
      {{"--check", "locked.kal"}, "ERROR: Cannot open locked.kal: Permission denied\n"},
      {{"--password-file=pw.txt", "--outdir=out", "kept.kal"},
       "ERROR: Cannot decrypt kept.kal\nERROR: kept.kal: Error writing decrypted data\nERROR: kept.kal: Error "
       "creating out/kept.kal.kalshift_"},
      {{"--password-file=locked.kal", "kept.kal"}, "ERROR: Cannot open secret file locked.kal: Permission denied\n"},
      {{"--password-file=pw.txt", "x.kal.kalshift_0123456789abcdef.tmp"},
       "ERROR: Cannot open x.kal.kalshift_0123456789abcdef.tmp: Permission denied\n"},
      {{"--check", "x.kal.kalshift_0123456789abcdef.tmp"},
       "ERROR: Cannot open x.kal.kalshift_0123456789abcdef.tmp: Permission denied\n"},
      {{"--rsa-key=locked.pem", "--rsa-key-username=alice", "kept.kal"},
       "ERROR: RSA_ERROR_KEY_FILE_OPEN: private RSA key file locked.pem: Permission denied\n"},
      {{"--password-file=pw.txt", "--outdir=out/new", "kept.kal"},
       "ERROR: Error making directory out/new: Permission denied\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Run(c.args, Unprivileged());
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
  }
  EXPECT_EQ(ReadWholeFile(leftover), before);
  std::filesystem::remove(leftover);
  ProcessResult r = Run(cases[2].args, Unprivileged());
  EXPECT_NE(r.err.find(".tmp: Permission denied\n"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
  EXPECT_EQ(ReadWholeFile(locked), before);  // read as root
  EXPECT_EQ(ReadWholeFile(kept), keptBefore);
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

// The system's reason where a file system refuses: full while the RSA user
// is added to the new file (the copy of the new file does not fit beside
// it), read-only where --outdir is to be made.  Nothing is left behind.
TEST_F(MessagesTest, FullAndReadOnlyFileSystemsNameTheReason) {
  KALSHIFT_SKIP_ON_WINDOWS("mounts file systems of its own");
  dir.Write("alice.pem", SharedTestRsaKey(0).privatePem);
  const V1UserBlock alice{.userName = "alice", .keyType = 1, .publicKeyPem = SharedTestRsaKey(0).publicPem};
  // About 1 MiB of new file: it fits, its copy with the user's slot not.
  const std::string path = MakeOld("f.kal", Pattern(1 << 20), {.users = {alice}});
  const std::string before = ReadWholeFile(path);
  TestMount small(dir / "small", "tmpfs", "size=1536k");
  if (!small.Mounted()) GTEST_SKIP() << small.Why();
  ProcessResult r = Run({"--rsa-key=alice.pem", "--rsa-key-username=alice", "--outdir=small", "f.kal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ERROR: f.kal: Cannot add the RSA key for user alice to the new file\n"
                        "ERROR: f.kal: The file was not changed: Error writing small/f.kal.kalshift_",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find(".add-user.tmp: No space left on device\n"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir / "small"));
  EXPECT_EQ(ReadWholeFile(path), before);

  TestMount readOnly(dir / "ro", "tmpfs", "size=64k", true);
  ASSERT_TRUE(readOnly.Mounted()) << readOnly.Why();
  r = Run({"--password-file=pw.txt", "--outdir=ro/new", "f.kal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Error making directory ro/new: Read-only file system\n");
  EXPECT_EQ(ReadWholeFile(path), before);
}

}  // namespace
