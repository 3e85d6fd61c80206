// Access rights of files on Windows: the DACL of one file is given to
// another with GetNamedSecurityInfoW and SetNamedSecurityInfoW, protected
// from inheritance when it was protected on the first file, else combined
// with what the second file's directory passes on (as Windows does for
// every unprotected DACL).  A file without a DACL (a file system without
// security) has nothing to carry over.  Windows files have no extended
// attributes of the POSIX kind; that step never fails.  The read-only
// attribute goes with the owner and permission bits (FileOwnership).
#include "platform/windows/WindowsApi.h"
#include <aclapi.h>

#include <cerrno>

#include "platform/SystemFileAccess.h"
#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsPathCalls.h"

namespace kalshift::platform {

int SystemCopyAccess(const char* from, const char* to, AccessCopyStep* failed) {
  // Both files must be there, as the POSIX layer opens both first.
  if (Utf8GetFileAttributes(from) == INVALID_FILE_ATTRIBUTES) return LastWindowsErrno();
  if (Utf8GetFileAttributes(to) == INVALID_FILE_ATTRIBUTES) return LastWindowsErrno();

  *failed = AccessCopyStep::kAccessList;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD code = Utf8GetNamedSecurityInfo(from, DACL_SECURITY_INFORMATION, &dacl, &descriptor);
  if (code != ERROR_SUCCESS) return ErrnoFromWindowsError(code);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    code = GetLastError();
    LocalFree(descriptor);
    return ErrnoFromWindowsError(code);
  }
  if (present && dacl != nullptr) {
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
    code = Utf8SetNamedSecurityInfo(to, what, dacl);
  }
  LocalFree(descriptor);
  if (code != ERROR_SUCCESS) return ErrnoFromWindowsError(code);
  *failed = AccessCopyStep::kNone;
  return 0;
}

// A DACL is given to the new file by SetNamedSecurityInfoW, which no
// volume is known here to refuse beforehand, and there are no attributes to
// carry: nothing is found but an old file that is not there.
int SystemProbeAccessCopy(const char* from, const char* /*directory*/, AccessCopyStep* /*failed*/) {
  if (Utf8GetFileAttributes(from) == INVALID_FILE_ATTRIBUTES) return LastWindowsErrno();
  return 0;
}

}  // namespace kalshift::platform
