#include "platform/MemoryPages.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kalshift::platform {

size_t PlatformPageSize() {
  static const size_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : size_t{4096};
  }();
  return size;
}

void* PlatformAllocatePages(size_t bytes) {
  void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
#if defined(MADV_DONTDUMP)
  (void)::madvise(pages, bytes, MADV_DONTDUMP);
#elif defined(MADV_NOCORE)
  (void)::madvise(pages, bytes, MADV_NOCORE);
#endif
  return pages;
}

void PlatformFreePages(void* pages, size_t bytes) {
  if (pages != nullptr) ::munmap(pages, bytes);
}

// The lock is asked of the kernel itself: the run-times of the address and
// thread sanitizers replace mlock and munlock with calls that do nothing and
// succeed, which would leave a sanitizer build's secrets unlocked while it
// says they are locked.
#if defined(__linux__) && defined(SYS_mlock) && defined(SYS_munlock)
int PlatformLockPages(void* pages, size_t bytes) { return ::syscall(SYS_mlock, pages, bytes) == 0 ? 0 : errno; }

void PlatformUnlockPages(void* pages, size_t bytes) { (void)::syscall(SYS_munlock, pages, bytes); }
#else
int PlatformLockPages(void* pages, size_t bytes) { return ::mlock(pages, bytes) == 0 ? 0 : errno; }

void PlatformUnlockPages(void* pages, size_t bytes) { (void)::munlock(pages, bytes); }
#endif

// mlock gives ENOMEM beyond RLIMIT_MEMLOCK, EPERM when that limit is 0 and
// EAGAIN when the system cannot lock the pages at the moment.
bool PlatformLockLimitReached(int error) { return error == ENOMEM || error == EPERM || error == EAGAIN; }

const char* PlatformLockLimitName() { return "ulimit -l"; }

}  // namespace kalshift::platform
