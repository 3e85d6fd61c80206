// Storage for secrets (passwords, passphrases, PINs, key-file bytes, file
// secrets and derived keys) on pages of their own that are locked in
// physical memory, so that they are never written to swap, and left out of
// core files.  Ordinary data never goes there: the system's limit of locked
// memory is small.
//
// Small blocks share pages (one size class per page); a block of more than
// 1 KiB gets pages of its own.  A page is locked when it is mapped and
// unlocked and given back once its last block is freed; every block is
// wiped when it is freed.  When the system refuses to lock a page (the
// limit of locked memory is reached) the page is used all the same and the
// handler hears of it, once per process.  One thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalshift::foundation {

// Tag of the constructors that put a container's storage here.
struct LockedStorage {};
inline constexpr LockedStorage kLockedStorage{};

// A zeroed block of at least `size` bytes (at least one) on locked pages,
// or null when no memory can be had.
[[nodiscard]] void* AllocateLocked(uint32_t size);
// Wipes the whole block and gives it back.  Null does nothing.
void FreeLocked(void* block);

// Zeroed storage of at least `size` bytes for a container that may hold a
// secret: on locked pages when `locked`, else from the heap (a distinct
// non-null block even for 0).  Null when none can be had.
[[nodiscard]] uint8_t* AllocateStorage(size_t size, bool locked);
// Wipes the `size` bytes at `block` and gives it back to where
// AllocateStorage took it from.  Null does nothing.
void WipeAndFreeStorage(uint8_t* block, size_t size, bool locked);

// Memory locks are not inherited by a child process made by fork: the
// child calls this to lock again every page in use.
void RelockAfterFork();

// Called with the system's error code the first time in the process that
// a page cannot be locked.  A refusal before the handler is set is passed
// on when it is set; a refusal already passed on in the parent of a forked
// child is not passed on again in the child.
using LockRefusedHandler = void (*)(int error);
void SetLockRefusedHandler(LockRefusedHandler handler);

}  // namespace kalshift::foundation
