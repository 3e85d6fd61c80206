// Messages that tell the administrator what happened: the system's reason
// where the operating system refused, and what an old file without an
// integrity record could not show.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CryptoStartedTest.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

const char kPassword[] = "correct horse";

class MessagesTest : public CryptoStartedTest {
 protected:
  void SetUp() override {
    dir.Write("pw.txt", std::string(kPassword) + "\n");
    // Readable for the unprivileged user of the cases that need one.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "pw.txt").c_str(), 0644);
  }
  std::string MakeOld(const std::string& name, const std::string& plain, V1WriteOptions options = {}) {
    return WriteOldFileIn(dir, name, plain, options, kPassword);
  }
  // As a user without root's way past access rights.
  static ProcessOptions Unprivileged() {
    ProcessOptions options;
    if (::geteuid() == 0) options.runAsUser = 65534;
    return options;
  }
  ProcessResult Run(std::vector<std::string> args, ProcessOptions options = {}) {
    options.workingDirectory = dir.path();
    args.insert(args.begin(), "--new-iter=1000");
    return RunTool(args, options);
  }
  TempDir dir;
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

// Each refusal keeps its message and adds the system's reason; nothing is
// changed on disk.
TEST_F(MessagesTest, RefusalsOfTheSystemNameTheReason) {
  KALSHIFT_SKIP_ON_WINDOWS("runs the program as another user, and wine runs only for the owner of its prefix; Windows decides access by ACLs");
  const std::string locked = MakeOld("locked.kal", "data");
  ::chmod(locked.c_str(), 0);
  const std::string before = ReadWholeFile(locked);
  const std::string kept = MakeOld("kept.kal", "data");
  ::chmod(kept.c_str(), 0644);
  const std::string keptBefore = ReadWholeFile(kept);
  dir.MakeDir("out");
  ::chmod((dir / "out").c_str(), 0555);
  struct Case {
    std::vector<std::string> args;
    std::string errStart;
  } cases[] = {
      {{"--password-file=pw.txt", "locked.kal"}, "ERROR: Cannot open locked.kal: Permission denied\n"},
      {{"--check", "locked.kal"}, "ERROR: Cannot open locked.kal: Permission denied\n"},
      {{"--password-file=pw.txt", "--outdir=out", "kept.kal"},
       "ERROR: Cannot decrypt kept.kal\nERROR: Error writing decrypted data\nERROR: Error creating "
       "out/kept.kal.kalshift_"},
      {{"--password-file=locked.kal", "kept.kal"}, "ERROR: Cannot open secret file locked.kal: Permission denied\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Run(c.args, Unprivileged());
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
  }
  ProcessResult r = Run(cases[2].args, Unprivileged());
  EXPECT_NE(r.err.find(".tmp: Permission denied\n"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
  EXPECT_EQ(ReadWholeFile(locked), before);  // read as root
  EXPECT_EQ(ReadWholeFile(kept), keptBefore);
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

}  // namespace
