// The file functions of Windows that take a path, for UTF-8 paths: each
// converts its paths with WidePathFromUtf8 and calls the wide function.  A
// path that cannot be converted fails the call as the system would fail it,
// with the reason in GetLastError() (ERROR_NO_UNICODE_TRANSLATION for a text
// that is not UTF-8).
#pragma once

#include "platform/windows/WindowsApi.h"

namespace kalshift::platform {

HANDLE Utf8CreateFile(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                      DWORD flags, HANDLE templateFile);
DWORD Utf8GetFileAttributes(const char* path);
BOOL Utf8SetFileAttributes(const char* path, DWORD attributes);
BOOL Utf8DeleteFile(const char* path);
BOOL Utf8MoveFileEx(const char* from, const char* to, DWORD flags);
BOOL Utf8CreateHardLink(const char* link, const char* existing);
BOOL Utf8CreateDirectory(const char* path);
BOOL Utf8SetCurrentDirectory(const char* path);
DWORD Utf8GetNamedSecurityInfo(const char* path, SECURITY_INFORMATION what, PACL* dacl,
                               PSECURITY_DESCRIPTOR* descriptor);
DWORD Utf8SetNamedSecurityInfo(const char* path, SECURITY_INFORMATION what, PACL dacl);

}  // namespace kalshift::platform
