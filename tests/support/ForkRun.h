// Runs a piece of a test in a forked child process, so that process-wide
// state it changes (environment variables, OpenSSL's built-in default
// context, the crypto start-up state) dies with the child.
//
// The child starts as a copy of the test process: state that the parent had
// already set up is inherited.  GoogleTest assertions do not work in the
// child; it records its findings with ChildChecks, and the parent asserts on
// the ForkResult:
//
//   ForkResult r = ForkRun([&](ChildChecks& c) {
//     c.Equal(StartCrypto(1, {}, error), 1, "StartCrypto(1)");
//   });
//   EXPECT_TRUE(ChildPassed(r));
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

// Findings of the code running in the child.
class ChildChecks {
 public:
  // Records a failure described by `what` unless `ok`.  Returns `ok`.
  bool Check(bool ok, const std::string& what);

  // Records a failure unless actual == expected; the report shows both.
  template <typename A, typename E>
  bool Equal(const A& actual, const E& expected, const std::string& what) {
    if (actual == expected) return true;
    std::ostringstream text;
    text << what << ": got [" << actual << "], expected [" << expected << "]";
    return Check(false, text.str());
  }

  // Records a failure unless `text` contains `part`.
  bool Contains(const std::string& text, const std::string& part, const std::string& what);

  // Adds a line to the report without failing (context for later failures).
  void Note(const std::string& line);

  bool Failed() const { return failures_ > 0; }
  const std::string& Report() const { return report_; }

 private:
  int failures_ = 0;
  std::string report_;
};

struct ForkResult {
  int status = -1;     // the child's exit status, 128 + signal number, or -1 when it could not run
  std::string report;  // the child's failure report
};

// Forks, runs `body` in the child and ends the child with _exit: status 0
// when no check failed, 1 when one did, 2 when the body threw.  The parent
// waits for the child and returns its status and report.
ForkResult ForkRun(const std::function<void(ChildChecks&)>& body);

// Success when the child ended with status 0; otherwise a failure carrying
// the status and the child's report.
::testing::AssertionResult ChildPassed(const ForkResult& result);

// Sets (or, for nullopt, removes) each environment variable of this process.
// Meant for the child of ForkRun.
void ApplyEnvironment(const std::map<std::string, std::optional<std::string>>& environment);
