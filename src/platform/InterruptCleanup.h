// Process-wide by necessity: a signal handler can reach nothing else.
// Removal of temporary files when the process is interrupted (on POSIX
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM; on Windows
// the console's Ctrl+C, Ctrl+Break and close events).  Code that creates a temporary file registers it and
// unregisters it once the file is renamed or removed; the signal handler
// unlinks every registered file and ends the process with 128 + signal.
// A process with worker children passes the signal on to each registered
// child and waits for it first, so that every worker removes its own files
// before the run ends.  A terminal switched to raw input is registered
// too, and gets its settings back before the process ends; so is the entry
// of a prompt, which is wiped.
//
// On POSIX SIGPIPE and SIGXFSZ are ignored: a write to a closed pipe or past the
// file-size limit then fails with EPIPE or EFBIG, and the writer reports it
// and cleans up like after any other failed write.
#pragma once

#include <cstddef>

namespace kalshift::platform {

// Installs the handlers and ignores SIGPIPE and SIGXFSZ (once; later calls
// do nothing).
void InstallInterruptCleanup();
// Registers a path; returns a slot (>= 0), or -1 when the path is too long or
// every slot is taken (the file is then not removed on interruption).
[[nodiscard]] int RegisterTemporaryFile(const char* path);
void UnregisterTemporaryFile(int slot);

// Children that receive the signal and are waited for; false when every
// slot is taken.
bool RegisterChildProcess(int pid);
void UnregisterChildProcess(int pid);
// In a new child: the parent's children are not its own.
void ForgetChildProcesses();

// The `size` bytes at `secret` (an entry being typed) are wiped when the
// process is interrupted; one area at a time.  Unregistered before the
// area goes away.
void RegisterSecretWipe(void* secret, size_t size);
void UnregisterSecretWipe();

}  // namespace kalshift::platform
