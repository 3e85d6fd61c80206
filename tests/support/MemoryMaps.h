// What the kernel says of a process's memory mappings (/proc/<pid>/smaps).
#pragma once

#include <cstdint>

// The "Locked:" kB of the mapping of process `pid` that holds `address`;
// -1 when no mapping holds it.
long LockedKbOfMapping(int pid, uintptr_t address);
