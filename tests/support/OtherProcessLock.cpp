/*
 * Holds a file lock either through flock here or through a helper process that reports over one
 * pipe and lives until its input pipe closes.
 */
#include "OtherProcessLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "Process.h"
#include "ToolUnderTest.h"

OtherProcessLock::OtherProcessLock(const std::string& path) {
  if (!TestingWindowsBuild()) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // LOCK_NB makes a lock held elsewhere show as Held() being false instead of blocking.
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    return;
  }
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  ProcessOptions options;
  options.descriptors = {{0, input[0]}, {1, output[1]}};
  pid_ = StartProgram(WindowsHelperPath(), {"lock", path}, options);
  ::close(input[0]);
  ::close(output[1]);
  fd_ = input[1];
  // "locked" and a line end, or the end of the output when the helper failed.
  std::string said;
  char c = 0;
  // Stops at 16 characters, so unexpected output cannot keep the loop going; the carriage return
  // of a Windows line end is dropped.
  while (said.size() < 16 && ::read(output[0], &c, 1) == 1 && c != '\n') {
    if (c != '\r') said += c;
  }
  ::close(output[0]);
  held_ = said == "locked";
}

void OtherProcessLock::Release() {
  // Must come before WaitProgram: the helper ends when its input closes, so waiting first would
  // hang.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (pid_ >= 0) (void)WaitProgram(pid_);
  pid_ = -1;
  held_ = false;
}
