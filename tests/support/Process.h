// Runs a program as a user would and collects what it printed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string workingDirectory;                               // empty: inherit
  std::map<std::string, std::optional<std::string>> environment;  // nullopt removes a variable
  std::optional<std::string> standardInput;                   // nullopt: /dev/null
  std::vector<std::pair<int, std::string>> extraInputs;       // fd number, bytes readable on it
  bool detachTerminal = true;                                 // new session: no controlling terminal
  int runAsUser = -1;  // a uid to drop to (for access-right cases when the tests run as root)
};

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The built kalshift binary.
ProcessResult RunTool(const std::vector<std::string>& args, const ProcessOptions& options = {});

std::string ToolPath();
