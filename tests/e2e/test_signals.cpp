// Signals during a run: each one that ends it removes the temporary files
// and gives a waiting prompt's terminal back; a write past the file-size
// limit or to a closed pipe fails as a reported error instead of killing
// the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ConversionTest.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "Terminal.h"
#include "TestBytes.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

class SignalsTest : public ConversionTest {
 protected:
  // The tool run by a shell that first applies `setup` (a redirection or a
  // limit); the signal dispositions are the test process's own, not
  // prepared for the tool.
  ProcessResult RunAfter(const std::string& setup, const std::vector<std::string>& args) {
    std::vector<std::string> shellArgs = ShellArgsWithTool(setup + "\nexec \"$0\" \"$@\"");
    shellArgs.push_back("--new-iter=1000");
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    ProcessOptions options;
    options.workingDirectory = dir.path();
    return RunProgram("/bin/sh", shellArgs, options);
  }
  bool WaitForTemporaryFile() const {
    for (int i = 0; i < 2000; ++i) {
      if (HasTemporaryFiles(dir.path())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(SignalsTest, EverySignalThatEndsTheRunRemovesTheTemporaryFiles) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX signals, file-size limits and SIGPIPE; on Windows the console's Ctrl+C stands for them");
  const std::string path = MakeOld("huge.kal", Pattern(6 << 20));
  const std::string before = ReadWholeFile(path);
  for (int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const int pid = StartProgram(ToolPath(), {"--new-iter=1000", "--password=" + std::string(kPassword), path});
    ASSERT_TRUE(WaitForTemporaryFile());
    ::kill(pid, signal);
    EXPECT_EQ(WaitProgram(pid), 128 + signal);
    EXPECT_FALSE(HasTemporaryFiles(dir.path()));
    EXPECT_EQ(ReadWholeFile(path), before);
  }
}

// The limit applies to the new file only (the old one is read): the file
// fails with the system's reason, the next one is still converted.
TEST_F(SignalsTest, FileSizeLimitFailsTheFileWithAMessage) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX signals, file-size limits and SIGPIPE; on Windows the console's Ctrl+C stands for them");
  const std::string big = MakeOld("big.kal", Pattern(2 << 20));
  const std::string before = ReadWholeFile(big);
  const std::string small = Pattern(1000, 7);
  MakeOld("small.kal", small);
  ProcessResult r = RunAfter("ulimit -f 1024", {"--password=" + std::string(kPassword), "big.kal", "small.kal"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("ERROR: Cannot decrypt big.kal\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": File too large\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Converted small.kal (2023103 to 2026102)\n"), std::string::npos) << r.err;
  EXPECT_EQ(ReadWholeFile(big), before);
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
  V2ReadResult v2 = ReadV2(dir / "small.kal", kPassword);
  ASSERT_TRUE(v2.Ok()) << v2.error;
  EXPECT_TRUE(ToString(v2.data) == small);
}

// Standard error is a pipe nobody reads: the lines are lost, which the
// status tells, but every file is converted and nothing is left behind.
TEST_F(SignalsTest, ClosedPipeOnStandardErrorDoesNotEndTheRun) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX signals, file-size limits and SIGPIPE; on Windows the console's Ctrl+C stands for them");
  const std::vector<std::string> plains = {Pattern(3000, 1), Pattern(70000, 2)};
  for (size_t i = 0; i < plains.size(); ++i) MakeOld("f" + std::to_string(i) + ".kal", plains[i]);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const std::string tool = ToolPath();
  const std::string password = "--password=" + std::string(kPassword);
  const int pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(tool.c_str(), tool.c_str(), "--new-iter=1000", "-v", password.c_str(), "f0.kal", "f1.kal", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  EXPECT_EQ(WaitProgram(pid), 1);
  for (size_t i = 0; i < plains.size(); ++i) {
    V2ReadResult v2 = ReadV2(dir / ("f" + std::to_string(i) + ".kal"), kPassword);
    ASSERT_TRUE(v2.Ok()) << i << ": " << v2.error;
    EXPECT_TRUE(ToString(v2.data) == plains[i]) << i;
  }
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

// The prompt switches echo off; a signal while it waits must not leave the
// terminal that way.
TEST_F(SignalsTest, SignalDuringThePromptRestoresTheTerminal) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX signals, file-size limits and SIGPIPE; on Windows the console's Ctrl+C stands for them");
  dir.Write("new.enc", kV2Magic);
  for (int signal : {SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(signal);
    TerminalSession t("cd " + ShellQuote(dir.path()) + " && " + ToolShellCommand() +
                      " new.enc; echo TOOL=$?; stty -a | tr ' ' '\\n' | grep -x -e echo -e icanon | tr '\\n' ','");
    ASSERT_TRUE(t.WaitFor("Password: "));
    int tool = 0;
    for (int i = 0; i < 200 && tool == 0; ++i) {
      std::ifstream children("/proc/" + std::to_string(t.PanePid()) + "/task/" + std::to_string(t.PanePid()) +
                             "/children");
      if (!(children >> tool)) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_GT(tool, 0);
    ::kill(tool, signal);
    ASSERT_TRUE(t.WaitFor("EXIT=")) << t.Screen();
    EXPECT_NE(t.Screen().find("TOOL=" + std::to_string(128 + signal)), std::string::npos) << t.Screen();
    EXPECT_NE(t.Screen().find("icanon,echo,"), std::string::npos) << t.Screen();
  }
}

}  // namespace
