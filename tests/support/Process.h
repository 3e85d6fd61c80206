// Runs a program as a user would and collects what it printed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ToolUnderTest.h"

struct ProcessResult {
  int status = -1;  // exit status, 128 + signal number, or -1 when the program could not be run
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string workingDirectory;                               // empty: inherit
  std::map<std::string, std::optional<std::string>> environment;  // nullopt removes a variable
  std::optional<std::string> standardInput;                   // nullopt: /dev/null
  std::vector<std::pair<int, std::string>> extraInputs;       // fd number, bytes readable on it
  bool detachTerminal = true;                                 // new session: no controlling terminal
  long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes (writes beyond it fail with EFBIG)
  long long lockedMemoryLimit = -1;  // RLIMIT_MEMLOCK in bytes
  int runAsUser = -1;  // a uid to drop to (for access-right cases when the tests run as root)
  // StartProgram only: descriptors of the test that the program gets as the
  // given numbers (the test keeps its own ends, e.g. of a pipe).
  std::vector<std::pair<int, int>> descriptors;  // number in the program, descriptor of the test
};

// Starts a program without waiting, in a session of its own; its standard
// streams are /dev/null unless `descriptors` names them.  Of the options
// it takes the working directory, the limits, the user and the
// descriptors.  Its process id, or -1 when it could not be started.
int StartProgram(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options = {});
// Waits for a started program; its status as ProcessResult::status, or -1
// when there is no such child to wait for (a pid of -1 included).
int WaitProgram(int pid);

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// A kalshift program that the user `uid` can start: the one under test, or,
// when the build directory lies where that user cannot go (under a home
// directory of mode 0700, say), a copy in `directory` (made when needed;
// that user must be able to reach it).  The copy's run path still leads to the OpenSSL libraries under
// /opt/kalshift-openssl/, which every user may read; the start of
// `--version` shows that they load.  Empty when neither starts.
std::string ToolThatUserCanRun(int uid, const std::string& directory);

// The kalshift program under test (ToolUnderTest.h).
ProcessResult RunTool(const std::vector<std::string>& args, const ProcessOptions& options = {});

// RunProgram and RunTool with `directory` as the working directory, unless
// `options` name another one.
ProcessResult RunProgramIn(const std::string& program, const std::string& directory,
                           const std::vector<std::string>& args, ProcessOptions options = {});
ProcessResult RunToolIn(const std::string& directory, const std::vector<std::string>& args,
                        ProcessOptions options = {});

// The argument memory of a running process as other users see it
// (/proc/<pid>/cmdline: the arguments, each ended by a zero byte); empty
// once the process has ended.
std::string CommandLineOf(int pid);
