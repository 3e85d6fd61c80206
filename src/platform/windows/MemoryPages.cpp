// A process may lock only as many pages as its minimum working set holds
// (a few hundred KiB by default).  When VirtualLock refuses for that
// reason, the working set is made larger by the pages asked for and the
// lock tried once more.  Windows has no per-range switch to leave pages out
// of a dump; keeping the process out of error-report dumps is the work of
// ProcessHardening.
#include "platform/MemoryPages.h"

#include "platform/windows/WindowsApi.h"

namespace kalshift::platform {

namespace {

// Room for the pages of the process's own that the system locks too.
constexpr SIZE_T kWorkingSetSlack = 64 * 1024;

bool GrowWorkingSet(size_t bytes) {
  const HANDLE self = ::GetCurrentProcess();
  SIZE_T minimum = 0;
  SIZE_T maximum = 0;
  if (!::GetProcessWorkingSetSize(self, &minimum, &maximum)) return false;
  const SIZE_T more = bytes + kWorkingSetSlack;
  return ::SetProcessWorkingSetSize(self, minimum + more, maximum + more) != 0;
}

}  // namespace

size_t PlatformPageSize() {
  static const size_t size = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwPageSize > 0 ? static_cast<size_t>(info.dwPageSize) : size_t{4096};
  }();
  return size;
}

void* PlatformAllocatePages(size_t bytes) {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void PlatformFreePages(void* pages, size_t bytes) {
  (void)bytes;
  if (pages != nullptr) ::VirtualFree(pages, 0, MEM_RELEASE);
}

int PlatformLockPages(void* pages, size_t bytes) {
  if (::VirtualLock(pages, bytes)) return 0;
  DWORD error = ::GetLastError();
  if (error == ERROR_WORKING_SET_QUOTA && GrowWorkingSet(bytes)) {
    if (::VirtualLock(pages, bytes)) return 0;
    error = ::GetLastError();
  }
  return static_cast<int>(error);
}

void PlatformUnlockPages(void* pages, size_t bytes) { (void)::VirtualUnlock(pages, bytes); }

bool PlatformLockLimitReached(int error) {
  return error == ERROR_WORKING_SET_QUOTA || error == ERROR_NOT_ENOUGH_QUOTA;
}

const char* PlatformLockLimitName() { return "the minimum working set of the process"; }

}  // namespace kalshift::platform
