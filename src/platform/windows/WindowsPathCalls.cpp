#include "platform/windows/WindowsPathCalls.h"

#include <aclapi.h>

#include <cerrno>
#include <string>

#include "platform/windows/WindowsPaths.h"

namespace kalshift::platform {

namespace {

// The wide form of `path` in *out; false with the reason set as the last
// error when there is none.
bool Wide(const char* path, std::wstring* out) {
  const int error = WidePathFromUtf8(path, out);
  if (error == 0) return true;
  // A failure of the system's own call has set the last error already.
  if (error == EILSEQ) SetLastError(ERROR_NO_UNICODE_TRANSLATION);
  if (error == EINVAL) SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

HANDLE Utf8CreateFile(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                      DWORD flags, HANDLE templateFile) {
  std::wstring wide;
  if (!Wide(path, &wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), access, share, security, disposition, flags, templateFile);
}

DWORD Utf8GetFileAttributes(const char* path) {
  std::wstring wide;
  return Wide(path, &wide) ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

BOOL Utf8SetFileAttributes(const char* path, DWORD attributes) {
  std::wstring wide;
  return Wide(path, &wide) && SetFileAttributesW(wide.c_str(), attributes);
}

BOOL Utf8DeleteFile(const char* path) {
  std::wstring wide;
  return Wide(path, &wide) && DeleteFileW(wide.c_str());
}

BOOL Utf8MoveFileEx(const char* from, const char* to, DWORD flags) {
  std::wstring wideFrom;
  std::wstring wideTo;
  return Wide(from, &wideFrom) && Wide(to, &wideTo) && MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags);
}

BOOL Utf8CreateHardLink(const char* link, const char* existing) {
  std::wstring wideLink;
  std::wstring wideExisting;
  return Wide(link, &wideLink) && Wide(existing, &wideExisting) &&
         CreateHardLinkW(wideLink.c_str(), wideExisting.c_str(), nullptr);
}

BOOL Utf8CreateDirectory(const char* path) {
  std::wstring wide;
  return Wide(path, &wide) && CreateDirectoryW(wide.c_str(), nullptr);
}

BOOL Utf8SetCurrentDirectory(const char* path) {
  std::wstring wide;
  if (!Wide(path, &wide)) return FALSE;
  // The working directory of a process that is not long-path aware is a
  // plain full path that, with its final '\', stays below MAX_PATH:
  // Windows refuses a longer one, and wine takes it and overruns its own
  // buffer with it (the process then dies without a word).  So a longer one
  // is refused here, everywhere, with Windows's own reason.
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return FALSE;
  size_t plainLength = size - 1;
  if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    plainLength -= 6;  // the long form of a share: "\\?\UNC\" for "\\"
  } else if (wide.rfind(L"\\\\?\\", 0) == 0) {
    plainLength -= 4;
  }
  if (plainLength + 1 >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  return SetCurrentDirectoryW(wide.c_str());
}

DWORD Utf8GetNamedSecurityInfo(const char* path, SECURITY_INFORMATION what, PACL* dacl,
                               PSECURITY_DESCRIPTOR* descriptor) {
  std::wstring wide;
  if (!Wide(path, &wide)) return GetLastError();
  return GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr, descriptor);
}

DWORD Utf8SetNamedSecurityInfo(const char* path, SECURITY_INFORMATION what, PACL dacl) {
  std::wstring wide;
  if (!Wide(path, &wide)) return GetLastError();
  return SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
}

}  // namespace kalshift::platform
