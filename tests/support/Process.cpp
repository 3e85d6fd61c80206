#include "Process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <initializer_list>
#include <utility>

#include "WriteAll.h"

extern char** environ;

namespace {

void CloseAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

// A file holding `data`, unlinked and positioned at its start; -1 when it
// cannot be made.
int MakeInput(const std::string& data) {
  char name[] = "/tmp/kalshift-input-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) return -1;
  ::unlink(name);
  if (!WriteAll(fd, data) || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A file holding `data` for a program to open by its name (removed by the
// caller); empty when it cannot be made.
std::string MakeInputFile(const std::string& data) {
  char name[] = "/tmp/kalshift-input-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return "";
  const bool written = WriteAll(fd, data);
  ::close(fd);
  if (!written) {
    ::unlink(name);
    return "";
  }
  return name;
}

// Null-terminated pointers into `strings`, for execve.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child, after its descriptors are in place: the limits, the user
// and the working directory of `options`.  Ends the child when they cannot
// be had.
void ApplyChildOptions(const ProcessOptions& options) {
  if (options.fileSizeLimit >= 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.lockedMemoryLimit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.lockedMemoryLimit), static_cast<rlim_t>(options.lockedMemoryLimit)};
    if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0) ::_exit(124);
  }
  if (options.runAsUser >= 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(options.runAsUser)) != 0 ||
        ::setuid(static_cast<uid_t>(options.runAsUser)) != 0) {
      ::_exit(125);
    }
  }
  if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
}

}  // namespace

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  ProcessResult result;  // status stays -1 when the program cannot be run
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    CloseAll({outPipe[0], outPipe[1]});
    return result;
  }

  // Inputs are written to temporary files so that large inputs never block.
  int stdinFd = options.standardInput ? MakeInput(*options.standardInput) : ::open("/dev/null", O_RDONLY);
  bool inputsMade = stdinFd >= 0;
  std::vector<std::pair<int, int>> extra;
  for (const auto& [target, data] : options.extraInputs) {
    int fd = MakeInput(data);
    if (fd < 0) inputsMade = false;
    else extra.emplace_back(target, fd);
  }
  auto closeInputs = [&] {
    CloseAll({stdinFd});
    for (const auto& [target, fd] : extra) ::close(fd);
  };
  if (!inputsMade) {
    CloseAll({outPipe[0], outPipe[1], errPipe[0], errPipe[1]});
    closeInputs();
    return result;
  }

  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (options.environment.count(key) == 0) envStore.push_back(entry);
  }
  for (const auto& [key, value] : options.environment) {
    if (value) envStore.push_back(key + "=" + *value);
  }
  std::vector<char*> envp = Pointers(envStore);
  // A Windows program under wine inherits no descriptor of this process
  // beyond the standard three.  The Windows build's helper opens each input
  // as its number and starts the program, which inherits it from the helper
  // (one helper for each input, each starting the next).
  std::string started = program;
  std::vector<std::string> startArgs = args;
  std::vector<std::string> inputFiles;
  if (TestingWindowsBuild() && started != WindowsHelperPath()) {
    for (const auto& [target, data] : options.extraInputs) {
      inputFiles.push_back(MakeInputFile(data));
      if (inputFiles.back().empty()) inputsMade = false;
      startArgs.insert(startArgs.begin(), {"fd", std::to_string(target), inputFiles.back(), started});
      started = WindowsHelperPath();
    }
    for (const auto& [target, fd] : extra) ::close(fd);
    extra.clear();
  }
  auto removeInputFiles = [&] {
    for (const std::string& file : inputFiles) {
      if (!file.empty()) ::unlink(file.c_str());
    }
  };
  if (!inputsMade) {
    CloseAll({outPipe[0], outPipe[1], errPipe[0], errPipe[1]});
    closeInputs();
    removeInputFiles();
    return result;
  }
  std::vector<std::string> argStore = CommandFor(started, startArgs);
  std::vector<char*> argv = Pointers(argStore);

  pid_t pid = ::fork();
  if (pid == 0) {
    if (options.detachTerminal) ::setsid();
    ::dup2(stdinFd, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    for (const auto& [target, fd] : extra) ::dup2(fd, target);
    ApplyChildOptions(options);
    ::execve(argStore[0].c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  CloseAll({outPipe[1], errPipe[1]});
  closeInputs();
  if (pid < 0) {
    CloseAll({outPipe[0], errPipe[0]});
    removeInputFiles();
    return result;
  }

  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  CloseAll({fds[0].fd, fds[1].fd});  // still open when poll failed
  result.status = WaitProgram(pid);
  removeInputFiles();
  if (argStore.size() > 1 && argStore[0] != program) {
    // A Windows program prints '\' between the parts of a path where the
    // Linux one prints '/'; the tests expect the Linux form.
    for (std::string* text : {&result.out, &result.err}) {
      for (char& c : *text) {
        if (c == '\\') c = '/';
      }
    }
  }
  return result;
}

int StartProgram(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options) {
  std::vector<std::string> argStore = CommandFor(program, args);
  std::vector<char*> argv = Pointers(argStore);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // Each one first to a number above all targets, so that no target
    // overwrites a descriptor still to be placed.
    std::vector<std::pair<int, int>> moved;
    for (const auto& [target, fd] : options.descriptors) {
      moved.emplace_back(target, ::fcntl(fd, F_DUPFD_CLOEXEC, 100));
    }
    for (const auto& [target, fd] : moved) ::dup2(fd, target);
    ApplyChildOptions(options);
    ::execv(argStore[0].c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int WaitProgram(int pid) {
  if (pid <= 0) return -1;  // the program never started
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string ToolThatUserCanRun(int uid, const std::string& directory) {
  ProcessOptions asUser;
  asUser.runAsUser = uid;
  auto starts = [&](const std::string& tool) {
    return RunProgram(tool, {"--version"}, asUser).out.find("OpenSSL") != std::string::npos;
  };
  if (starts(ToolPath())) return ToolPath();
  const std::string copy = directory + "/kalshift";
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  ::chmod(directory.c_str(), 0755);
  if (!error) std::filesystem::copy_file(ToolPath(), copy, std::filesystem::copy_options::overwrite_existing, error);
  ::chmod(copy.c_str(), 0755);
  return !error && starts(copy) ? copy : std::string();
}

ProcessResult RunTool(const std::vector<std::string>& args, const ProcessOptions& options) {
  return RunProgram(ToolPath(), args, options);
}

ProcessResult RunProgramIn(const std::string& program, const std::string& directory,
                           const std::vector<std::string>& args, ProcessOptions options) {
  if (options.workingDirectory.empty()) options.workingDirectory = directory;
  return RunProgram(program, args, options);
}

ProcessResult RunToolIn(const std::string& directory, const std::vector<std::string>& args, ProcessOptions options) {
  return RunProgramIn(ToolPath(), directory, args, std::move(options));
}

std::string CommandLineOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
