// The console's Ctrl+C, Ctrl+Break and close events stand in for the POSIX
// signals.  Ctrl+C and Ctrl+Break end the process with 128 + 2, as SIGINT
// does on POSIX; closing the console window with 128 + 1, as the SIGHUP a
// closed terminal sends.
//
// Unlike a signal handler, the control handler runs on a thread of its own
// while the program's threads go on.  The slots are therefore taken by the
// handler one by one before it removes their files, and once it has begun,
// a thread that registers another temporary file waits for the end of the
// process instead of creating it.  A file whose creation was already under
// way when the handler scanned its slot may stay behind.
//
// No worker processes on Windows (see WorkerProcess.cpp): there are no
// children to pass the event on to, so RegisterChildProcess always fails.
// Nothing like SIGPIPE or SIGXFSZ exists: a write to a closed pipe fails
// with EPIPE anyway.
#include "platform/InterruptCleanup.h"
#include "platform/InterruptSecret.h"
#include "platform/windows/WindowsInterrupts.h"

#include "platform/windows/WindowsApi.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/windows/WindowsPaths.h"

namespace kalshift::platform {

namespace {

constexpr int kSlots = 16;
constexpr size_t kPathMax = 4096;

// Slot states.
constexpr int kFree = 0;
constexpr int kInUse = 1;
constexpr int kFilling = 2;  // the path is being written; the handler waits
constexpr int kRemoving = 3;  // taken by the handler; never given out again

constexpr int kExitInterrupt = 128 + 2;  // SIGINT
constexpr int kExitClosed = 128 + 1;     // SIGHUP

// The path is kept in the wide form the system takes, made when the file
// is registered, so that the handler converts nothing.
struct Slot {
  std::atomic<int> used{kFree};
  wchar_t path[kPathMax];
};
Slot g_slots[kSlots];

std::atomic<bool> g_ending{false};

// The console input to restore: null when none.  The mode is written
// before the handle is published.
std::atomic<HANDLE> g_console{nullptr};
std::atomic<DWORD> g_consoleMode{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int status = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      status = kExitInterrupt;
      break;
    case CTRL_CLOSE_EVENT:
      status = kExitClosed;
      break;
    default:
      return FALSE;  // log-off and shut-down: not ours to handle
  }
  // A second event while the first is being handled waits for the end.
  if (g_ending.exchange(true, std::memory_order_acq_rel)) {
    ::Sleep(INFINITE);
  }
  WipeRegisteredSecret();
  const HANDLE console = g_console.load(std::memory_order_acquire);
  if (console != nullptr) ::SetConsoleMode(console, g_consoleMode.load(std::memory_order_acquire));
  for (Slot& slot : g_slots) {
    for (;;) {
      int state = slot.used.load(std::memory_order_acquire);
      if (state == kFree) {
        if (slot.used.compare_exchange_weak(state, kRemoving, std::memory_order_acq_rel)) break;
      } else if (state == kInUse) {
        if (slot.used.compare_exchange_weak(state, kRemoving, std::memory_order_acq_rel)) {
          ::DeleteFileW(slot.path);
          break;
        }
      } else {
        ::Sleep(0);  // a path being written; it takes a moment
      }
    }
  }
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  return TRUE;
}

}  // namespace

void InstallInterruptCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int RegisterTemporaryFile(const char* path) {
  if (path == nullptr) return -1;
  std::wstring wide;
  if (WidePathFromUtf8(path, &wide) != 0) return -1;
  const size_t length = wide.size();
  if (length >= kPathMax) return -1;
  // The process is ending: the file is not to be made.
  if (g_ending.load(std::memory_order_acquire)) ::Sleep(INFINITE);
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (g_slots[i].used.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) {
      std::memcpy(g_slots[i].path, wide.c_str(), (length + 1) * sizeof(wchar_t));
      g_slots[i].used.store(kInUse, std::memory_order_release);
      return i;
    }
  }
  if (g_ending.load(std::memory_order_acquire)) ::Sleep(INFINITE);
  return -1;
}

void UnregisterTemporaryFile(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  // A slot the handler has taken stays with it.
  int expected = kInUse;
  g_slots[slot].used.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel);
}

bool RegisterChildProcess(int) { return false; }

void UnregisterChildProcess(int) {}

void ForgetChildProcesses() {}

void RegisterConsoleRestore(void* handle, uint32_t mode) {
  g_console.store(nullptr, std::memory_order_release);
  g_consoleMode.store(mode, std::memory_order_release);
  g_console.store(static_cast<HANDLE>(handle), std::memory_order_release);
}

void UnregisterConsoleRestore() { g_console.store(nullptr, std::memory_order_release); }

}  // namespace kalshift::platform
