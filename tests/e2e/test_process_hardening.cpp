// What other processes of the same user can get at while a run holds its
// secrets: no ptrace attach and /proc files that belong to root (the run is
// not dumpable, so no core file either), and the secrets on locked pages
// that never go to swap; the same for --jobs workers.  A limit of locked
// memory too small for that gives one NOTE and the run goes on.  The
// machine's core-file settings are not touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CryptoStartedTest.h"
#include "MemoryMaps.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "V2TestFiles.h"

namespace {

const char kPassword[] = "hardened password";
constexpr int kNobody = 65534;

// The user of the runs: nobody when the tests run as root (who may attach
// to anything), else the tests' own user.
int RunUser() { return ::geteuid() == 0 ? kNobody : static_cast<int>(::geteuid()); }

// 0 when a new process of user `uid` may attach to `pid` with ptrace (it
// detaches at once), else the errno of the refusal.
int AttachAs(int uid, int pid) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (static_cast<int>(::geteuid()) != uid &&
        (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 ||
         ::setuid(static_cast<uid_t>(uid)) != 0)) {
      ::_exit(255);
    }
    if (::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) ::_exit(errno);
    ::waitpid(pid, nullptr, __WALL);
    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The number of the /proc/<pid>/status line `field` ("VmLck"), -1 without it.
long StatusField(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The start of every mapping of `pid` with locked pages, and whether the
// mapping that holds `address` has any: from /proc/<pid>/smaps, which only
// a process that may trace `pid` (root, for a run that is not dumpable)
// can read.  nullopt when it cannot be read.
std::optional<std::vector<uintptr_t>> LockedMappings(int pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  if (!std::getline(smaps, line)) return std::nullopt;
  std::vector<uintptr_t> starts;
  uintptr_t start = 0;
  do {
    unsigned long from = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (line.find(':') > line.find(' ') && (fields >> std::hex >> from >> dash) && dash == '-') {
      start = from;
    } else if (line.rfind("Locked:", 0) == 0 && std::stol(line.substr(7)) > 0) {
      starts.push_back(start);
    }
  } while (std::getline(smaps, line));
  return starts;
}

bool LockedAt(int pid, uintptr_t address) { return LockedKbOfMapping(pid, address) > 0; }

int OwnerOfProcFiles(int pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_uid);
}

std::vector<int> ChildrenOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<int> children;
  for (int child = 0; in >> child;) children.push_back(child);
  return children;
}

// Polls `condition` for up to a minute.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 2400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

class ProcessHardeningTest : public CryptoStartedTest {
 protected:
  void SetUp() override {
    if (TestingWindowsBuild()) return;
    for (const char* name : {"a.kal", "b.kal", "c.kal"}) {
      files.push_back(WriteOldFileIn(dir, name, std::string("data of ") + name, {}, kPassword));
    }
    dir.Write("pw.txt", std::string(kPassword) + "\n");
    if (::geteuid() == 0) {
      for (const std::string& path : {dir.path(), files[0], files[1], files[2], dir / "pw.txt"}) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
      }
    }
    tool = ToolThatUserCanRun(RunUser(), dir / "bin");
    ASSERT_FALSE(tool.empty()) << "user " << RunUser() << " cannot start " << ToolPath() << " nor a copy of it";
  }

  ProcessOptions AsRunUser() const {
    ProcessOptions options;
    options.workingDirectory = dir.path();
    if (::geteuid() == 0) options.runAsUser = kNobody;
    return options;
  }

  void ExpectConverted() {
    for (const std::string& path : files) {
      DecodedV2 decoded = DecodeV2(ReadWholeFile(path), kPassword);
      EXPECT_TRUE(decoded.ok) << path << ": " << decoded.failure;
    }
  }

  TempDir dir;
  std::vector<std::string> files;
  std::string tool;
};

// The run waits for its password on a pipe the test holds, then its two
// workers wait for their next file while the parent waits to write on a
// full standard error.  Meanwhile each of the three is looked at from
// outside.
TEST_F(ProcessHardeningTest, RunAndWorkersCannotBeAttachedToAndLockTheirSecrets) {
  KALSHIFT_SKIP_ON_WINDOWS("ptrace, /proc and worker processes are Linux's; a Windows run keeps out of error-report dumps");
  // Without the mend a process of the same user may attach: checked on one
  // that makes no call of its own, so that a system that refuses ptrace to
  // everybody is told apart.
  ProcessOptions sleeper = AsRunUser();
  const int control = StartProgram("/bin/sleep", {"600"}, sleeper);
  ASSERT_GT(control, 0);
  Eventually([&] { return OwnerOfProcFiles(control) == RunUser(); });
  const int controlAttach = AttachAs(RunUser(), control);
  ::kill(control, SIGKILL);
  WaitProgram(control);
  if (controlAttach != 0) {
    GTEST_SKIP() << "ptrace is refused here even to a dumpable process: " << std::strerror(controlAttach);
  }

  int password[2];
  int errors[2];
  ASSERT_EQ(::pipe2(password, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
  // Standard error full, so that the run's first line waits for the test.
  ::fcntl(errors[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, '.');
  while (::write(errors[1], block.data(), block.size()) > 0) {
  }
  while (::write(errors[1], ".", 1) == 1) {
  }
  ::fcntl(errors[1], F_SETFL, 0);

  ProcessOptions options = AsRunUser();
  options.descriptors = {{2, errors[1]}, {3, password[0]}};
  const int run = StartProgram(tool, {"--new-iter=1000", "--jobs=2", "--password-fd=3", "a.kal", "b.kal"}, options);
  ::close(errors[1]);
  ::close(password[0]);
  ASSERT_GT(run, 0);

  auto expectHardened = [&](int pid, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(Eventually([&] { return StatusField(pid, "VmLck") > 0; }))
        << "VmLck " << StatusField(pid, "VmLck") << " kB";
    EXPECT_EQ(AttachAs(RunUser(), pid), EPERM);
    EXPECT_EQ(OwnerOfProcFiles(pid), 0);
  };
  // Waiting for the password: its buffer is locked already.
  expectHardened(run, "the run, reading its password");

  const std::string line = std::string(kPassword) + "\n";
  ASSERT_EQ(::write(password[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(password[1]);
  std::vector<int> workers;
  EXPECT_TRUE(Eventually([&] { return (workers = ChildrenOf(run)).size() == 2; })) << workers.size() << " workers";
  // A worker starts with its parent's memory, but a new process holds no
  // memory locks: the pages of the run's secrets (those the parent keeps
  // locked) must be locked in every worker again.
  const std::optional<std::vector<uintptr_t>> secretPages = LockedMappings(run);
  for (int worker : workers) {
    expectHardened(worker, "worker " + std::to_string(worker));
    if (!secretPages) continue;  // smaps of a run that is not dumpable: root only
    EXPECT_FALSE(secretPages->empty());
    for (uintptr_t page : *secretPages) EXPECT_TRUE(LockedAt(worker, page)) << std::hex << page;
  }

  std::string err;
  char buffer[4096];
  for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) err.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(errors[0]);
  EXPECT_EQ(WaitProgram(run), 0) << err;
  err.erase(0, err.find_first_not_of('.'));
  EXPECT_NE(err.find("Converted a.kal (2023103 to 2026102)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Converted b.kal (2023103 to 2026102)\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("NOTE: Cannot keep secrets"), std::string::npos) << err;
  files.pop_back();  // c.kal was not named
  ExpectConverted();
}

// No memory may be locked: the run says so once, with any job count, and
// converts as usual.
TEST_F(ProcessHardeningTest, TooSmallALockedMemoryLimitGivesOneNote) {
  KALSHIFT_SKIP_ON_WINDOWS("RLIMIT_MEMLOCK is a POSIX limit; Windows grows the working set of the process instead");
  for (const char* jobs : {"--jobs=1", "--jobs=3"}) {
    SCOPED_TRACE(jobs);
    for (const std::string& path : files) {
      const std::string name = path.substr(path.rfind('/') + 1);
      WriteOldFileIn(dir, name, "data of " + name, {}, kPassword);
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
      }
    }
    ProcessOptions options = AsRunUser();
    options.lockedMemoryLimit = 0;
    ProcessResult r =
        RunProgram(tool, {"--new-iter=1000", jobs, "--password-file=pw.txt", "a.kal", "b.kal", "c.kal"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string note =
        "NOTE: Cannot keep secrets out of swap: the limit of locked memory is too small (ulimit -l)\n";
    const size_t first = r.err.find(note);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(note, first + 1), std::string::npos) << "more than one NOTE:\n" << r.err;
    EXPECT_NE(r.err.find("Converted 3, skipped 0, failed 0"), std::string::npos) << r.err;
    ExpectConverted();
  }
}

}  // namespace
