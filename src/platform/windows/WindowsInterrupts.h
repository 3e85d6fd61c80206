// The Windows side of the interrupt clean-up, for the other Windows files of
// the platform layer.  No system header here: the console handle travels as
// void*.
#pragma once

#include <cstdint>

namespace kalshift::platform {

// The console input `handle` gets its input mode `mode` back when a console
// event ends the process; one console at a time.
void RegisterConsoleRestore(void* handle, uint32_t mode);
void UnregisterConsoleRestore();

}  // namespace kalshift::platform
