// Files that an interrupted run leaves under its temporary names, by the
// built binary: they are reported as leftovers (never as converted files,
// never converted), a conversion run removes those that no live process
// holds, and --check removes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CryptoStartedTest.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestRsaKeys.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

const char kPassword[] = "correct horse";

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class LeftoversTest : public CryptoStartedTest {
 protected:
  void SetUp() override {
    dir.Write("pw.txt", std::string(kPassword) + "\n");
    dir.Write("alice.pem", SharedTestRsaKey(0).privatePem);
  }
  ProcessResult Run(std::vector<std::string> args, ProcessOptions options = {}) const {
    options.workingDirectory = dir.path();
    args.insert(args.begin(), "--new-iter=1000");
    return RunTool(args, options);
  }

  TempDir dir;
};

// How a run is cut short: the credential switches of the run, the old
// file's users and size, and what stops the run.
struct Interruption {
  const char* what;
  std::vector<std::string> credential;
  bool rsaUser;
  size_t size;
  std::function<int(const std::vector<std::string>& args, const TempDir& dir)> interrupt;  // the run's status
};

int CrashHook(const std::vector<std::string>& args, const TempDir& dir) {
  ProcessOptions options;
  options.workingDirectory = dir.path();
  options.environment["KALMOR_TEST_CRASH_BEFORE_RENAME"] = "1";
  return RunTool(args, options).status;
}

// SIGKILL as soon as the run has a temporary file on disk.
int KillMidConversion(const std::vector<std::string>& args, const TempDir& dir) {
  ProcessOptions options;
  options.workingDirectory = dir.path();
  const int pid = StartProgram(ToolPath(), args, options);
  if (pid <= 0) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!HasTemporaryFiles(dir / "data") && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  return WaitProgram(pid);
}

TEST_F(LeftoversTest, AreReportedByCheckAndRemovedByTheNextRunWhichThenConverts) {
  const std::vector<Interruption> cases = {
      {"crash hook before the rename of an RSA run",
       {"--rsa-key=alice.pem", "--rsa-key-username=alice"},
       true,
       40000,
       CrashHook},
      {"SIGKILL while a large file is converted",
       {"--password-file=pw.txt"},
       false,
       size_t{16} << 20,
       KillMidConversion},
  };
  for (const Interruption& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "data");
    const std::string plain = Pattern(c.size, 3);
    V1WriteOptions options;
    if (c.rsaUser) options.users = {{.userName = "alice", .keyType = 1, .publicKeyPem = SharedTestRsaKey(0).publicPem}};
    const std::string path = WriteOldFileIn(dir, "data/f.kal", plain, options, kPassword);
    const std::string before = ReadWholeFile(path);
    std::vector<std::string> args = {"--new-iter=1000"};
    args.insert(args.end(), c.credential.begin(), c.credential.end());
    args.insert(args.end(), {"-R", "data"});

    EXPECT_EQ(c.interrupt(args, dir), 137);
    EXPECT_EQ(ReadWholeFile(path), before);
    std::vector<std::string> leftovers;
    for (const std::string& name : Listing(dir / "data")) {
      if (name != "f.kal") leftovers.push_back(name);
    }
    ASSERT_FALSE(leftovers.empty());

    ProcessResult check = Run({"--check", "-R", "data"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(HasLine(check.out, "data/f.kal: old format, convert with kalshift")) << check.out;
    for (const std::string& name : leftovers) {
      EXPECT_TRUE(HasLine(check.out, "data/" + name + ": left by an interrupted run, not a converted file"))
          << check.out;
      EXPECT_TRUE(PathExists(dir / ("data/" + name))) << name;
    }

    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_TRUE(HasLine(r.err, "Converted data/f.kal (2023103 to 2026102)")) << r.err;
    for (const std::string& name : leftovers) {
      EXPECT_TRUE(HasLine(r.err, "Removed data/" + name + ", left by an interrupted run")) << r.err;
    }
    EXPECT_EQ(Listing(dir / "data"), std::set<std::string>{"f.kal"});
    V2ReadResult v2 = ReadV2(path, kPassword);
    ASSERT_TRUE(v2.Ok()) << v2.error;
    EXPECT_TRUE(ToString(v2.data) == plain);
  }
}

// Leftover names holding an old file, named on the command line: while
// another process holds the lock each is left alone; once it lets go, the
// file is removed, never converted.
TEST_F(LeftoversTest, OneThatAnotherProcessHoldsIsLeftAlone) {
  KALSHIFT_SKIP_ON_WINDOWS("a lock a Linux process takes is not seen by a Windows program under wine");
  const std::string old = ReadWholeFile(WriteOldFileIn(dir, "f.kal", "old data", {}, kPassword));
  const std::string digits = "0123456789abcdef";
  for (const std::string& name :
       {"f.kal.kalshift_" + digits + ".tmp", "f.kal.kalshift_" + digits + ".tmp.kalmor_fedcba9876543210.tmp",
        "f.kal.kalshift_" + digits + ".tmp.add-user.tmp"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.Write(name, old);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    ProcessResult check = Run({"--check", name});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, name + ": being written by another process\n");
    ProcessResult r = Run({"--password-file=pw.txt", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Skipping " + name + ", it is being written by another process\n");
    EXPECT_EQ(ReadWholeFile(path), old);

    ::close(fd);
    check = Run({"--check", name});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, name + ": left by an interrupted run, not a converted file\n");
    EXPECT_EQ(ReadWholeFile(path), old);
    r = Run({"--password-file=pw.txt", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Removed " + name + ", left by an interrupted run\n");
    EXPECT_FALSE(PathExists(path));
  }
  EXPECT_EQ(ReadWholeFile(dir / "f.kal"), old);
}

}  // namespace
