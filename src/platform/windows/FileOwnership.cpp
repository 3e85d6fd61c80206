// Permission bits and ownership on Windows.  Windows files have no numeric
// owner and group: both are reported as 0, and PlatformApplyOwnership
// changes no owner and reports the ownership as unchanged (0) -- who may
// use the file is carried by its DACL (FileAccess).  The permission bits
// are those the run-time library's _stat gives, derived from the read-only
// attribute (and the name, for the execute bits); applying them only sets the read-only attribute when the
// owner's write bit is clear and clears it otherwise.
#include "platform/FileOwnership.h"
#include "platform/windows/WindowsApi.h"

#include <cerrno>
#include <cstring>

#include "platform/FaultSeam.h"
#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsPathCalls.h"

namespace kalshift::platform {

namespace {

// The bits _stat reports: read for all; write for all unless the file is
// read-only; execute for all on a directory or a program's name.
uint32_t WindowsModeOf(const char* path, DWORD attributes) {
  uint32_t mode = 0444;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) mode |= 0222;
  const char* dot = std::strrchr(path, '.');
  const bool program = dot != nullptr && std::strpbrk(dot, "/\\") == nullptr &&
                       (_stricmp(dot, ".exe") == 0 || _stricmp(dot, ".com") == 0 || _stricmp(dot, ".bat") == 0 ||
                        _stricmp(dot, ".cmd") == 0);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || program) mode |= 0111;
  return mode;
}

}  // namespace

bool PlatformProcessIsSuperuser() { return false; }

int PlatformGetOwnership(const char* path, FileOwnership* out) {
  if (path == nullptr || out == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kAccessCopy, path)) return injected;
  const DWORD attributes = Utf8GetFileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastWindowsErrno();
  out->mode = WindowsModeOf(path, attributes);
  out->owner = 0;
  out->group = 0;
  return 0;
}

int PlatformApplyOwnership(const char* path, const FileOwnership& wanted, int* ownershipError) {
  if (ownershipError != nullptr) *ownershipError = 0;
  if (path == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kAccessCopy, path)) return injected;
  const DWORD attributes = Utf8GetFileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastWindowsErrno();
  DWORD changed = (wanted.mode & 0200) == 0 ? (attributes | FILE_ATTRIBUTE_READONLY)
                                            : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (changed == 0) changed = FILE_ATTRIBUTE_NORMAL;
  if (changed != attributes && !Utf8SetFileAttributes(path, changed)) return LastWindowsErrno();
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
