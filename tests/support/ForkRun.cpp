/*
 * Runs a test body in a forked child and brings its findings back over a pipe. The child collects
 * them in ChildChecks and writes the report once, after the body ends; the exit status tells
 * passed, failed and thrown apart. The parent reads the pipe to its end, then reaps the child. A
 * child killed inside the body therefore leaves only its signal status.
 */
#include "ForkRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "WriteAll.h"

namespace {

[[noreturn]] void RunChild(const std::function<void(ChildChecks&)>& body, int reportFd) {
  ChildChecks checks;
  int status = 0;
  try {
    body(checks);
    status = checks.Failed() ? 1 : 0;
  } catch (const std::exception& e) {
    checks.Check(false, std::string("exception: ") + e.what());
    status = 2;
  } catch (...) {
    checks.Check(false, "unknown exception");
    status = 2;
  }
  WriteAll(reportFd, checks.Report());
  ::close(reportFd);
  // _exit does not flush stdio, so output the body printed would be lost without this.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

bool ChildChecks::Check(bool ok, const std::string& what) {
  if (!ok) {
    ++failures_;
    report_ += "FAILED: " + what + "\n";
  }
  return ok;
}

bool ChildChecks::Contains(const std::string& text, const std::string& part, const std::string& what) {
  if (text.find(part) != std::string::npos) return true;
  return Check(false, what + ": [" + text + "] does not contain [" + part + "]");
}

void ChildChecks::Note(const std::string& line) { report_ += line + "\n"; }

ForkResult ForkRun(const std::function<void(ChildChecks&)>& body) {
  ForkResult result;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    result.report = "pipe failed";
    return result;
  }
  std::fflush(nullptr);  // nothing buffered may be written twice
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    result.report = "fork failed";
    return result;
  }
  if (pid == 0) {
    ::close(pipeFds[0]);
    // Does not return, so the child never runs on into the parent's code or the remaining tests.
    RunChild(body, pipeFds[1]);
  }

  ::close(pipeFds[1]);
  // The pipe is drained before waitpid: a report larger than the pipe would otherwise block the
  // child in write while the parent waits for it. The loop ends only when all write ends are
  // closed, the parent's own included.
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.report.append(chunk, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);

  int wstatus = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &wstatus, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited == pid) {
    if (WIFEXITED(wstatus)) {
      result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
      // A child killed by SIGSEGV (11), for example, gives 139.
      result.status = 128 + WTERMSIG(wstatus);
    }
  }
  return result;
}

::testing::AssertionResult ChildPassed(const ForkResult& result) {
  if (result.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "child ended with status " << result.status << "\n" << result.report;
}

// An empty string sets the variable to an empty value; only nullopt removes it.
void ApplyEnvironment(const std::map<std::string, std::optional<std::string>>& environment) {
  for (const auto& [name, value] : environment) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}
