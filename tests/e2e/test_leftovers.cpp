// Files under the program's temporary names, by the built binary: they are
// never converted nor taken for converted files; without --remove-leftovers
// nothing of them is ever removed, and with it only a file for which every
// rule of src/tool/LeftoverFile.h holds; every other one is reported with
// the reason it was kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConversionTest.h"
#include "OtherProcessLock.h"
#include "DirectoryListing.h"
#include "FaultRuns.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestRsaKeys.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;
namespace fs = std::filesystem;

namespace {

const std::string kDigits = "0123456789abcdef";
constexpr int kNobody = 65534;

bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Gives `path` (links followed) a modification time `age` before now
// (after it, for a negative age).
void SetAge(const std::string& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Old enough to count as left behind: an hour ago.
void BackdateAnHour(const std::string& path) { SetAge(path, std::chrono::hours(1)); }

std::string KeepingLine(const std::string& path, const std::string& reason) {
  return "NOTE: Keeping " + path + ", named like a leftover of an interrupted run: " + reason;
}
std::string NotedLine(const std::string& path) {
  return "NOTE: " + path + " looks like a leftover of an interrupted run; --remove-leftovers removes it";
}
std::string RemovedLine(const std::string& path) { return "Removed " + path + ", left by an interrupted run"; }
std::string CheckKeptLine(const std::string& path, const std::string& reason) {
  return path + ": named like a leftover of an interrupted run, not a converted file; --remove-leftovers keeps it: " +
         reason;
}
std::string CheckRemovableLine(const std::string& path) {
  return path + ": looks like a leftover of an interrupted run, not a converted file; --remove-leftovers removes it";
}

const char kTooYoung[] = "it was modified less than 10 minutes ago";
const char kNotOurs[] = "it does not begin as a 2026102 file does";
const char kOutdirRun[] = "a run with --outdir changes nothing where the old files are";

class LeftoversTest : public ConversionTest {
 protected:
  void SetUp() override {
    dir.Write("pw.txt", std::string(kPassword) + "\n");
    dir.Write("alice.pem", SharedTestRsaKey(0).privatePem);
  }
  // The bytes of a new-format file, as a conversion leaves them under its
  // temporary name.
  std::string NewFileBytes() const {
    const std::string path = dir / "new-file.bin";
    if (!PathExists(path)) {
      const std::string error = WriteV2(path, kPassword, "f.kal", PatternBytes(3000));
      EXPECT_EQ(error, "");
    }
    return ReadWholeFile(path);
  }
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

// What a crash leaves is reported and kept by every run; once it has been
// left alone for long enough, --remove-leftovers removes it.
TEST_F(LeftoversTest, AreKeptUntilOldAndRemovedOnlyOnRequest) {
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
    fs::remove_all(dir / "data");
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
    for (const std::string& name : FileNamesIn(dir / "data")) {
      if (name != "f.kal") leftovers.push_back("data/" + name);
    }
    ASSERT_FALSE(leftovers.empty());

    // Fresh: kept by every run, also by one that asks for removal.
    ProcessResult check = Run({"--check", "-R", "data"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(HasLine(check.out, "data/f.kal: old format, convert with kalshift")) << check.out;
    for (const std::string& name : leftovers) EXPECT_TRUE(HasLine(check.out, CheckKeptLine(name, kTooYoung))) << check.out;
    std::vector<std::string> removing = args;
    removing.insert(removing.end() - 2, "--remove-leftovers");
    ProcessResult r = Run(removing);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_TRUE(HasLine(r.err, "Converted data/f.kal (2023103 to 2026102)")) << r.err;
    for (const std::string& name : leftovers) {
      EXPECT_TRUE(HasLine(r.err, KeepingLine(name, kTooYoung))) << r.err;
      EXPECT_TRUE(PathExists(dir / name)) << name;
    }
    V2ReadResult v2 = ReadV2(path, kPassword);
    ASSERT_TRUE(v2.Ok()) << v2.error;
    EXPECT_TRUE(ToString(v2.data) == plain);

    // Old: reported, and removed only on request.
    for (const std::string& name : leftovers) BackdateAnHour(dir / name);
    check = Run({"--check", "-R", "data"});
    EXPECT_EQ(check.status, 0) << check.err;
    for (const std::string& name : leftovers) EXPECT_TRUE(HasLine(check.out, CheckRemovableLine(name))) << check.out;
    r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : leftovers) {
      EXPECT_TRUE(HasLine(r.err, NotedLine(name))) << r.err;
      EXPECT_TRUE(PathExists(dir / name)) << name;
    }
    r = Run(removing);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(HasLine(r.err, "Skipping data/f.kal, already in the 2026102 format")) << r.err;
    for (const std::string& name : leftovers) EXPECT_TRUE(HasLine(r.err, RemovedLine(name))) << r.err;
    EXPECT_EQ(FileNamesIn(dir / "data"), std::set<std::string>{"f.kal"});
  }
}

// Files of the user's own under names that merely look like ours: a note
// and the only copy of an old file.  No run removes them, whatever it is
// asked, and none fails because of them.
TEST_F(LeftoversTest, FilesThatOnlyLookLikeOursAreNeverRemoved) {
  const std::string notes = "t/notes.kalmor_" + kDigits + ".tmp";
  const std::string copy = "t/only-copy.kalmor_" + kDigits + ".tmp";
  const std::string notesBytes = "my notes\n";
  const std::string copyBytes = ReadWholeFile(WriteOldFileIn(dir, copy, "the only copy", {}, kPassword));
  dir.Write(notes, notesBytes);
  BackdateAnHour(dir / notes);
  BackdateAnHour(dir / copy);
  auto notBeside = [](const std::string& target) {
    return target + ", the file it would have been made for, is not beside it";
  };
  struct Case {
    std::vector<std::string> args;
    std::string notesReason;  // empty: the files are not looked at
    std::string copyReason;
    bool check = false;
  };
  const std::vector<Case> cases = {
      {{"--password=wrongpassword", "-R", "t"}, notBeside("t/notes"), notBeside("t/only-copy")},
      {{"--password-file=pw.txt", "--outdir=out", "-R", "t"}, kOutdirRun, kOutdirRun},
      {{"--password-file=pw.txt", notes}, notBeside("t/notes"), ""},
      {{"--password-file=pw.txt", "--remove-leftovers", copy}, "", notBeside("t/only-copy")},
      {{"--password-file=pw.txt", "--remove-leftovers", "--outdir=out", "-R", "t"}, kOutdirRun, kOutdirRun},
      {{"--check", "--remove-leftovers", "-R", "t"}, notBeside("t/notes"), notBeside("t/only-copy"), true},
  };
  // With what each was made for beside it, their content keeps them.
  std::vector<Case> besideOriginals = {
      {{"--password-file=pw.txt", "--remove-leftovers", "-R", "t"}, kNotOurs, kNotOurs},
      {{"--password-file=pw.txt", "--remove-leftovers", notes, copy}, kNotOurs, kNotOurs},
      {{"--password-file=pw.txt", "--remove-leftovers", "--jobs=2", "-R", "t"}, kNotOurs, kNotOurs},
  };
  for (bool originals : {false, true}) {
    if (originals) {
      dir.Write("t/notes", "notes");
      dir.Write("t/only-copy", "another file");
    }
    for (const Case& c : originals ? besideOriginals : cases) {
      std::string shown;
      for (const std::string& a : c.args) shown += " " + a;
      SCOPED_TRACE(shown);
      ProcessResult r = Run(c.args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Removed"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Converted t/"), std::string::npos) << r.err;
      for (const auto& [path, reason] : {std::pair{notes, c.notesReason}, std::pair{copy, c.copyReason}}) {
        if (reason.empty()) continue;
        if (c.check) {
          EXPECT_TRUE(HasLine(r.out, CheckKeptLine(path, reason))) << r.out;
        } else {
          EXPECT_TRUE(HasLine(r.err, KeepingLine(path, reason))) << r.err;
        }
      }
      EXPECT_EQ(ReadWholeFile(dir / notes), notesBytes);
      EXPECT_TRUE(ReadWholeFile(dir / copy) == copyBytes);
      EXPECT_FALSE(PathExists(dir / "out/notes.kalmor_" + kDigits + ".tmp"));
    }
  }
}

// Each rule of --remove-leftovers broken once, beside cases where every
// rule holds.  Each leftover is named on the command line; without the
// switch, and in --check, the same verdict is reported and nothing removed.
TEST_F(LeftoversTest, RemoveLeftoversRemovesOnlyWhenEveryRuleHolds) {
  const std::string ours = NewFileBytes();
  const std::string temp = "f.kal.kalshift_" + kDigits + ".tmp";
  struct Case {
    const char* what;
    std::string name;      // the leftover, beside "f.kal"
    std::string bytes;     // its content
    std::function<void(const std::string& caseDir)> arrange;  // after the leftover is written and made old
    std::vector<std::string> args;
    std::string reason;    // empty: removed
    bool posixOnly = false;
  };
  const std::vector<Case> cases = {
      {"the conversion's temporary file", temp, ours, nullptr, {}, ""},
      {"its writer's staging file", temp + ".kalmor_fedcba9876543210.tmp", ours, nullptr, {}, ""},
      {"the copy that carries an RSA user", temp + ".add-user.tmp", ours, nullptr, {}, ""},
      {"another writer's temporary file", "f.kal.kalmor_" + kDigits + ".tmp", ours, nullptr, {}, ""},
      {"cut short inside the magic", temp, ours.substr(0, 5), nullptr, {}, ""},
      {"empty", temp, "", nullptr, {}, ""},
      {"the file it was made for is missing", "g.kal.kalshift_" + kDigits + ".tmp", ours, nullptr, {},
       "c/g.kal, the file it would have been made for, is not beside it"},
      {"the file it was made for is a directory", "d.kalshift_" + kDigits + ".tmp", ours,
       [](const std::string& c) { fs::create_directory(c + "/d"); }, {},
       "c/d, the file it would have been made for, is not beside it"},
      {"a note", temp, "my notes\n", nullptr, {}, kNotOurs},
      {"an old file", temp, "", nullptr, {}, kNotOurs},  // bytes filled in below
      {"a new file with one byte changed at its start", temp, "X" + ours.substr(1), nullptr, {}, kNotOurs},
      {"a second name (hard link)", temp, ours,
       [&](const std::string& c) { fs::create_hard_link(c + "/" + temp, c + "/other-name"); }, {},
       "it has more than one name (hard links)"},
      {"a symbolic link to a file for which every rule holds", temp, "", nullptr, {}, "it is a symbolic link", true},
      {"modified just now", temp, ours, [&](const std::string& c) { SetAge(c + "/" + temp, std::chrono::seconds(0)); },
       {}, kTooYoung},
      {"modified nine minutes ago", temp, ours,
       [&](const std::string& c) { SetAge(c + "/" + temp, std::chrono::minutes(9)); }, {}, kTooYoung},
      {"modified ahead of the clock", temp, ours,
       [&](const std::string& c) { SetAge(c + "/" + temp, -std::chrono::hours(1)); }, {},
       "its modification time lies ahead of the clock"},
      {"a run with --outdir", temp, ours, nullptr, {"--outdir=out"}, kOutdirRun},
  };
  const std::string oldBytes = ReadWholeFile(WriteOldFileIn(dir, "old.kal", "old data", {}, kPassword));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posixOnly && TestingWindowsBuild()) continue;  // wine shows a Linux link as the file it leads to
    fs::remove_all(dir / "c");
    dir.Write("c/f.kal", "the file the leftover was made for");
    const std::string path = "c/" + c.name;
    std::string bytes = c.bytes;
    if (std::string(c.what) == "an old file") bytes = oldBytes;
    if (std::string(c.what).find("symbolic link") != std::string::npos) {
      bytes = ours;
      dir.Write("c/target.bin", bytes);
      fs::create_symlink("target.bin", dir / path);
    } else {
      dir.Write(path, bytes);
    }
    BackdateAnHour(dir / path);
    if (c.arrange) c.arrange(dir / "c");
    const std::set<std::string> before = FileNamesIn(dir / "c");
    std::vector<std::string> args = {"--password-file=pw.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(path);

    std::vector<std::string> checkArgs = {"--check"};
    checkArgs.insert(checkArgs.end(), c.args.begin(), c.args.end());
    checkArgs.push_back(path);
    ProcessResult check = Run(checkArgs);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, (c.reason.empty() ? CheckRemovableLine(path) : CheckKeptLine(path, c.reason)) + "\n");
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, (c.reason.empty() ? NotedLine(path) : KeepingLine(path, c.reason)) + "\n");
    EXPECT_EQ(FileNamesIn(dir / "c"), before);
    EXPECT_TRUE(ReadWholeFile(dir / path) == bytes);

    args.insert(args.begin(), "--remove-leftovers");
    r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, (c.reason.empty() ? RemovedLine(path) : KeepingLine(path, c.reason)) + "\n");
    if (c.reason.empty()) {
      EXPECT_FALSE(PathExists(dir / path));
      EXPECT_EQ(FileNamesIn(dir / "c").size() + 1, before.size());
    } else {
      EXPECT_EQ(FileNamesIn(dir / "c"), before);
      EXPECT_TRUE(ReadWholeFile(dir / path) == bytes);
    }
    EXPECT_EQ(ReadWholeFile(dir / "c/f.kal"), "the file the leftover was made for");
  }
}

// A file of another user is kept, one of the run's user removed; a removal
// that the system refuses fails the run with the system's reason.  Runs as
// nobody when the tests run as root (root's runs may remove any user's
// leftovers).
TEST_F(LeftoversTest, AnotherUsersFileIsKeptAndARefusedRemovalFails) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX owners; the Windows owner check compares the file's owner SID");
  const bool root = ::geteuid() == 0;
  ProcessOptions options;
  if (root) options.runAsUser = kNobody;
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "pw.txt").c_str(), 0644);
  const std::string ours = NewFileBytes();
  const std::string path = "c/f.kal.kalshift_" + kDigits + ".tmp";
  const std::vector<std::string> args = {"--password-file=pw.txt", "--remove-leftovers", path};
  dir.Write("c/f.kal", "the file the leftover was made for");
  dir.Write(path, ours);
  ::chmod((dir / path).c_str(), 0644);
  BackdateAnHour(dir / path);

  // Where the directory lets the run remove files.
  ::chmod((dir / "c").c_str(), 0777);
  if (root) {
    ProcessResult r = Run(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, KeepingLine(path, "it belongs to another user") + "\n");
    EXPECT_TRUE(ReadWholeFile(dir / path) == ours);
    ASSERT_EQ(::chown((dir / path).c_str(), kNobody, kNobody), 0);
    r = Run(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, RemovedLine(path) + "\n");
    EXPECT_FALSE(PathExists(dir / path));
    dir.Write(path, ours);
    ::chmod((dir / path).c_str(), 0644);
    ASSERT_EQ(::chown((dir / path).c_str(), kNobody, kNobody), 0);
    BackdateAnHour(dir / path);
  }

  // Where it does not.
  ::chmod((dir / "c").c_str(), 0555);
  ProcessResult r = Run(args, options);
  ::chmod((dir / "c").c_str(), 0755);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "ERROR: Cannot remove " + path + ", left by an interrupted run: Permission denied\n");
  EXPECT_TRUE(ReadWholeFile(dir / path) == ours);
}

// Leftovers for which every other rule holds, named on the command line:
// while another process holds the lock each is left alone; once it lets
// go, the file is removed, never converted.
TEST_F(LeftoversTest, OneThatAnotherProcessHoldsIsLeftAlone) {
  const std::string ours = NewFileBytes();
  dir.Write("f.kal", "the file the leftover was made for");
  for (const std::string& name :
       {"f.kal.kalshift_" + kDigits + ".tmp", "f.kal.kalshift_" + kDigits + ".tmp.kalmor_fedcba9876543210.tmp",
        "f.kal.kalshift_" + kDigits + ".tmp.add-user.tmp"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.Write(name, ours);
    BackdateAnHour(path);
    OtherProcessLock lock(path);
    ASSERT_TRUE(lock.Held());

    ProcessResult check = Run({"--check", name});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, name + ": being written by another process\n");
    ProcessResult r = Run({"--password-file=pw.txt", "--remove-leftovers", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Skipping " + name + ", it is being written by another process\n");
    EXPECT_TRUE(ReadWholeFile(path) == ours);

    lock.Release();
    r = Run({"--password-file=pw.txt", "--remove-leftovers", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, RemovedLine(name) + "\n");
    EXPECT_FALSE(PathExists(path));
  }
  EXPECT_EQ(ReadWholeFile(dir / "f.kal"), "the file the leftover was made for");
}

// What only the fault plan can bring about: a file system that cannot lock
// the leftover, and another file renamed over it while it is examined.
// Either keeps what stands under the name.
TEST_F(LeftoversTest, KeptWhenItCannotBeLockedOrIsReplacedMeanwhile) {
  KALSHIFT_SKIP_ON_WINDOWS("the fault plan program is built for Linux only");
  const std::string ours = NewFileBytes();
  const std::string name = "f.kal.kalshift_" + kDigits + ".tmp";
  dir.Write("f.kal", "the file the leftover was made for");
  const std::vector<std::string> args = {"--password-file=pw.txt", "--remove-leftovers", name};
  ProcessOptions options;
  options.workingDirectory = dir.path();
  auto leftover = [&] {
    const std::string path = dir.Write(name, ours);
    BackdateAnHour(path);
    return path;
  };

  std::string path = leftover();
  FaultRun r = RunWithFaultPlan(args, "lock:1:ENOLCK", dir / "counts.txt", options);
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.err,
            KeepingLine(name, "the file system cannot lock it to tell whether a program is writing it") + "\n");
  EXPECT_TRUE(ReadWholeFile(path) == ours);

  const std::string replacement = dir.Write("replacement", "another program's file");
  options.environment["KALSHIFT_FAULT_REPLACE"] = "read:" + fs::canonical(path).string();
  options.environment["KALSHIFT_FAULT_REPLACE_WITH"] = replacement;
  r = RunWithFaultPlan(args, "", dir / "counts.txt", options);
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.err, KeepingLine(name, "it was replaced while it was examined") + "\n");
  EXPECT_EQ(ReadWholeFile(path), "another program's file");
  EXPECT_FALSE(PathExists(replacement));

  // Without either, the same leftover goes; its lock was the first taken.
  path = leftover();
  options.environment.erase("KALSHIFT_FAULT_REPLACE");
  options.environment.erase("KALSHIFT_FAULT_REPLACE_WITH");
  r = RunWithFaultPlan(args, "", dir / "counts.txt", options);
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.err, RemovedLine(name) + "\n");
  EXPECT_EQ(r.counts.Of("lock"), 1u);
  EXPECT_FALSE(PathExists(path));
}

}  // namespace
