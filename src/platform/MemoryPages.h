// Whole pages of memory for secrets: mapped apart from the heap, left out of
// core files where the system allows it, and locked in physical memory so
// that they are never written to swap.
#pragma once

#include <cstddef>

namespace kalshift::platform {

// The size of one page (4096 on x86-64).
[[nodiscard]] size_t PlatformPageSize();

// `bytes` (a whole number of pages) of zeroed, readable and writable
// memory, kept out of core files where the system allows; null when none
// can be had.  Not locked yet.
[[nodiscard]] void* PlatformAllocatePages(size_t bytes);
// Gives back what PlatformAllocatePages gave; a lock on it goes with it.
void PlatformFreePages(void* pages, size_t bytes);

// Locks the pages in physical memory: 0, or the system's error code when it
// refuses (the pages stay usable, only not locked).
[[nodiscard]] int PlatformLockPages(void* pages, size_t bytes);
void PlatformUnlockPages(void* pages, size_t bytes);

// True when `error` of PlatformLockPages means that the process may lock no
// more memory (its limit of locked memory is reached).
[[nodiscard]] bool PlatformLockLimitReached(int error);
// How the user sees and raises that limit ("ulimit -l").
[[nodiscard]] const char* PlatformLockLimitName();

}  // namespace kalshift::platform
