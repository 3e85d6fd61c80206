// Permission bits and ownership on Windows.  Windows files have no numeric
// owner and group: both are reported as 0, and PlatformApplyOwnership
// changes no owner and reports the ownership as unchanged (0) -- who may
// use the file is carried by its DACL (FileAccess).  The permission bits
// are those the run-time library's _stat gives, derived from the read-only
// attribute; applying them only sets the read-only attribute when the
// owner's write bit is clear and clears it otherwise.
#include "platform/FileOwnership.h"
#include "platform/windows/WindowsApi.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/windows/WindowsErrors.h"

namespace kalshift::platform {

bool PlatformProcessIsSuperuser() { return false; }

int PlatformGetOwnership(const char* path, FileOwnership* out) {
  if (path == nullptr || out == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kAccessCopy, path)) return injected;
  struct _stat64 st;
  if (::_stat64(path, &st) != 0) return errno;
  out->mode = static_cast<uint32_t>(st.st_mode) & 07777;
  out->owner = 0;
  out->group = 0;
  return 0;
}

int PlatformApplyOwnership(const char* path, const FileOwnership& wanted, int* ownershipError) {
  if (ownershipError != nullptr) *ownershipError = 0;
  if (path == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kAccessCopy, path)) return injected;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastWindowsErrno();
  DWORD changed = (wanted.mode & 0200) == 0 ? (attributes | FILE_ATTRIBUTE_READONLY)
                                            : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (changed == 0) changed = FILE_ATTRIBUTE_NORMAL;
  if (changed != attributes && !SetFileAttributesA(path, changed)) return LastWindowsErrno();
  return 0;
}

// PlatformApplyOwnership changes no owner here and never reports one as
// refused.
int PlatformProbeOwnership(const char* directory, const FileOwnership& /*wanted*/) {
  if (directory == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kAccessCopy, directory)) return injected;
  return 0;
}

}  // namespace kalshift::platform
