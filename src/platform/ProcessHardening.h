// Keeps the secrets of the process out of core files and away from other
// processes of the same user, as the first thing a run does.
#pragma once

namespace kalshift::platform {

// On Linux the process becomes non-dumpable (no core file; no other process
// of the user may attach to it with ptrace or read its memory; its /proc
// files belong to root) and its core-file size limit becomes 0.  A child
// made by fork keeps both; a program started by exec does not, so every
// run of this program makes the call itself.  On Windows no error report
// writes a dump of the process: a crash ends it at once, without the
// error-report dialog and without a heap in any report.
void PlatformHardenProcess();

}  // namespace kalshift::platform
