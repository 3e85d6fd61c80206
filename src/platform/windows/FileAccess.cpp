// Access rights of files on Windows: the DACL of one file is given to
// another with GetNamedSecurityInfoA and SetNamedSecurityInfoA, protected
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

namespace kalshift::platform {

int SystemCopyAccess(const char* from, const char* to, AccessCopyStep* failed) {
  // Both files must be there, as the POSIX layer opens both first.
  if (GetFileAttributesA(from) == INVALID_FILE_ATTRIBUTES) return LastWindowsErrno();
  if (GetFileAttributesA(to) == INVALID_FILE_ATTRIBUTES) return LastWindowsErrno();

  *failed = AccessCopyStep::kAccessList;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD code = GetNamedSecurityInfoA(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                     &descriptor);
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
    // The path is taken as writable by the declaration only.
    code = SetNamedSecurityInfoA(const_cast<char*>(to), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  }
  LocalFree(descriptor);
  if (code != ERROR_SUCCESS) return ErrnoFromWindowsError(code);
  *failed = AccessCopyStep::kNone;
  return 0;
}

// A DACL is given to the new file by SetNamedSecurityInfoA, which no
// volume is known here to refuse beforehand, and there are no attributes to
// carry: nothing is found but an old file that is not there.
int SystemProbeAccessCopy(const char* from, const char* /*directory*/, AccessCopyStep* /*failed*/) {
  if (GetFileAttributesA(from) == INVALID_FILE_ATTRIBUTES) return LastWindowsErrno();
  return 0;
}

}  // namespace kalshift::platform
