#include "platform/WorkerProcess.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

#include "platform/InterruptCleanup.h"
#include "platform/posix/PosixInterrupts.h"

namespace kalshift::platform {

namespace {

void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The interrupt signals, held while a worker is being started so that no
// worker exists that the parent's clean-up does not know of.
sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kInterruptSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

bool PlatformWorkersAvailable() { return true; }

int PlatformStartWorker(WorkerBody body, void* context, const int* closeInWorker, size_t closeCount,
                        WorkerChannel& out) {
  int orders[2] = {-1, -1};
  int reports[2] = {-1, -1};
  if (::pipe(orders) != 0) return errno;
  if (::pipe(reports) != 0) {
    const int error = errno;
    CloseIfOpen(orders[0]);
    CloseIfOpen(orders[1]);
    return error;
  }
  const sigset_t interrupts = InterruptSignals();
  sigset_t saved;
  ::sigprocmask(SIG_BLOCK, &interrupts, &saved);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    for (int* fd : {&orders[0], &orders[1], &reports[0], &reports[1]}) CloseIfOpen(*fd);
    return error;
  }
  if (pid == 0) {
    ForgetChildProcesses();
    for (size_t i = 0; i < closeCount; ++i) {
      if (closeInWorker[i] >= 0) ::close(closeInWorker[i]);
    }
    ::close(orders[1]);
    ::close(reports[0]);
    // A parent that is gone ends the worker through a failed write, not a
    // signal, so that the worker still removes its temporary files.
    ::signal(SIGPIPE, SIG_IGN);
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    const int status = body(orders[0], reports[1], context);
    ::_exit(status);
  }
  ::close(orders[0]);
  ::close(reports[1]);
  RegisterChildProcess(pid);
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
  out.pid = pid;
  out.toWorker = orders[1];
  out.fromWorker = reports[0];
  return 0;
}

int PlatformFinishWorker(WorkerChannel& channel) {
  CloseIfOpen(channel.toWorker);
  CloseIfOpen(channel.fromWorker);
  if (channel.pid <= 0) return -1;
  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(channel.pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  UnregisterChildProcess(channel.pid);
  channel.pid = -1;
  if (waited < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void PlatformKillWorker(const WorkerChannel& channel, int signal) {
  if (channel.pid > 0) ::kill(channel.pid, signal);
}

}  // namespace kalshift::platform
