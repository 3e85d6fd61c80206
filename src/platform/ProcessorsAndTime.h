// The machine's processor count, a steady clock, and what standard error
// is connected to.
#pragma once

#include <cstdint>

namespace kalshift::platform {

// Processors online now; at least 1.
[[nodiscard]] int PlatformOnlineProcessors();
// Milliseconds of a clock that never jumps (not the time of day).
[[nodiscard]] uint64_t PlatformSteadyMilliseconds();
// True when standard error is a terminal.
[[nodiscard]] bool PlatformStandardErrorIsTerminal();
// Columns of the terminal on standard error; 80 when it gives none.
[[nodiscard]] int PlatformStandardErrorColumns();

}  // namespace kalshift::platform
