// The POSIX side of the interrupt clean-up, for the other POSIX files of
// the platform layer.
#pragma once

#include <csignal>

struct termios;

namespace kalshift::platform {

// The signals whose handler removes the registered files.
inline constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// The terminal `fd` is restored to `saved` when a signal ends the process;
// one terminal at a time.  Unregistered before `saved` goes away.
void RegisterTerminalRestore(int fd, const termios& saved);
void UnregisterTerminalRestore();

}  // namespace kalshift::platform
