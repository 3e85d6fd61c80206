#include "platform/InterruptCleanup.h"
#include "platform/posix/PosixInterrupts.h"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "platform/InterruptSecret.h"
#include "platform/posix/PathAt.h"

namespace kalshift::platform {

namespace {

constexpr int kSlots = 16;
// The longest path a temporary file can have: a directory within the
// system's limit, a separator and the longest name.
constexpr size_t kPathMax = PATH_MAX + NAME_MAX + 1;

struct Slot {
  std::atomic<int> used{0};
  char path[kPathMax];
};
Slot g_slots[kSlots];

constexpr int kChildSlots = 512;
std::atomic<int> g_children[kChildSlots];

// The terminal to restore: fd -1 when none.  The settings are written
// before the descriptor is published, so the handler never reads half of
// them.
std::atomic<int> g_terminalFd{-1};
termios g_terminalSettings;

extern "C" void OnInterrupt(int signal) {
  WipeRegisteredSecret();
  const int terminal = g_terminalFd.load(std::memory_order_acquire);
  if (terminal >= 0) ::tcsetattr(terminal, TCSANOW, &g_terminalSettings);
  for (auto& child : g_children) {
    const int pid = child.load(std::memory_order_acquire);
    if (pid > 0) ::kill(pid, signal);
  }
  for (auto& child : g_children) {
    const int pid = child.load(std::memory_order_acquire);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  for (Slot& slot : g_slots) {
    if (slot.used.load(std::memory_order_acquire) != 1) continue;
    // Relative to its directory when the whole path is over the limit.
    (void)UnlinkPath(slot.path);
  }
  ::_exit(128 + signal);
}

}  // namespace

void InstallInterruptCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigfillset(&action.sa_mask);
  for (int signal : kInterruptSignals) ::sigaction(signal, &action, nullptr);
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  for (int signal : {SIGPIPE, SIGXFSZ}) ::sigaction(signal, &action, nullptr);
}

int RegisterTemporaryFile(const char* path) {
  if (path == nullptr) return -1;
  size_t length = std::strlen(path);
  if (length >= kPathMax) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    // 2 marks a slot being filled, so the handler never reads a half path.
    if (g_slots[i].used.compare_exchange_strong(expected, 2, std::memory_order_acq_rel)) {
      std::memcpy(g_slots[i].path, path, length + 1);
      g_slots[i].used.store(1, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void UnregisterTemporaryFile(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  g_slots[slot].used.store(0, std::memory_order_release);
}

bool RegisterChildProcess(int pid) {
  for (auto& child : g_children) {
    int expected = 0;
    if (child.compare_exchange_strong(expected, pid, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void UnregisterChildProcess(int pid) {
  for (auto& child : g_children) {
    int expected = pid;
    if (child.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
  }
}

void ForgetChildProcesses() {
  for (auto& child : g_children) child.store(0, std::memory_order_release);
}

void RegisterTerminalRestore(int fd, const termios& saved) {
  g_terminalFd.store(-1, std::memory_order_release);
  g_terminalSettings = saved;
  g_terminalFd.store(fd, std::memory_order_release);
}

void UnregisterTerminalRestore() { g_terminalFd.store(-1, std::memory_order_release); }

}  // namespace kalshift::platform
