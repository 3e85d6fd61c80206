// A claim is a named event in the machine-wide namespace, named after the
// file's volume serial number and file index.  The object lives while any
// process holds a handle to it, so that a process that ends, however it
// ends, leaves no claim behind.  Whoever creates it holds the claim; an
// object that exists already (ERROR_ALREADY_EXISTS), or one that another
// user's process made and this one may not open, is a claim held
// elsewhere.  A file without a file index (some network file systems
// answer 0) cannot be named this way and has no claim.
#include "platform/FileClaim.h"

#include "platform/windows/WindowsApi.h"

#include <cstdio>

#include "platform/windows/WindowsFiles.h"

namespace kalshift::platform {

FileClaim::Result FileClaim::Take(int fd) {
  Release();
  WindowsFileFacts facts;
  if (WindowsExamineDescriptor(fd, &facts) != 0 || !facts.disk || facts.index == 0) return kUnavailable;
  char name[96];
  std::snprintf(name, sizeof name, "Global\\kalshift-conversion-%016llx-%016llx",
                static_cast<unsigned long long>(facts.volume), static_cast<unsigned long long>(facts.index));
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, name);
  const DWORD code = ::GetLastError();
  if (event == nullptr) return code == ERROR_ACCESS_DENIED ? kClaimedElsewhere : kUnavailable;
  if (code == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(event);
    return kClaimedElsewhere;
  }
  handle_ = event;
  return kClaimed;
}

void FileClaim::Release() {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

}  // namespace kalshift::platform
