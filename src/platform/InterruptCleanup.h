// Removal of temporary files when the process is interrupted (SIGINT,
// SIGTERM, SIGHUP).  Code that creates a temporary file registers it and
// unregisters it once the file is renamed or removed; the signal handler
// unlinks every registered file and ends the process with 128 + signal.
// A process with worker children passes the signal on to each registered
// child and waits for it first, so that every worker removes its own files
// before the run ends.
#pragma once

namespace kalshift::platform {

// Installs the handlers (once; later calls do nothing).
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

}  // namespace kalshift::platform
