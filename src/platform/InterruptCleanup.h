// Removal of temporary files when the process is interrupted (SIGINT,
// SIGTERM, SIGHUP).  Code that creates a temporary file registers it and
// unregisters it once the file is renamed or removed; the signal handler
// unlinks every registered file and ends the process with 128 + signal.
#pragma once

namespace kalshift::platform {

// Installs the handlers (once; later calls do nothing).
void InstallInterruptCleanup();
// Registers a path; returns a slot (>= 0), or -1 when the path is too long or
// every slot is taken (the file is then not removed on interruption).
[[nodiscard]] int RegisterTemporaryFile(const char* path);
void UnregisterTemporaryFile(int slot);

}  // namespace kalshift::platform
