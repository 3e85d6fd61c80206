// What a path names, on Windows.  A reparse point (symbolic link or
// junction) counts as a symbolic link; the type and the number of hard
// links are those of the file it leads to, found through a handle opened
// for no access (nothing is read, and a device is not acted on).  A device,
// pipe or console is of the "other" type.
#include "platform/FileKind.h"

#include "platform/windows/WindowsApi.h"
#include <aclapi.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsPathCalls.h"
#include "platform/windows/WindowsFiles.h"
#include "platform/windows/WindowsPaths.h"

namespace kalshift::platform {

namespace {

// The SID that `kind` (TokenUser or TokenOwner) of the process's token
// holds, in `buffer`; null when it cannot be read.
PSID ProcessSid(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::vector<unsigned char>& buffer) {
  DWORD size = 0;
  (void)GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) return nullptr;
  buffer.assign(size, 0);
  if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) return nullptr;
  return kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                           : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
}

// 0 with `owned` set when the owner of the file open under `handle` is the
// process's user or the owner it gives new files; a file system that
// records no owner (FAT) leaves every file to whoever may use it.
int OwnedByProcessUser(HANDLE handle, bool* owned) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                     nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return ErrnoFromWindowsError(code);
  *owned = owner == nullptr;
  HANDLE token = nullptr;
  if (!*owned && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    std::vector<unsigned char> user;
    std::vector<unsigned char> newFiles;
    const PSID userSid = ProcessSid(token, TokenUser, user);
    const PSID ownerSid = ProcessSid(token, TokenOwner, newFiles);
    *owned = (userSid != nullptr && EqualSid(owner, userSid)) || (ownerSid != nullptr && EqualSid(owner, ownerSid));
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return 0;
}

// A FILETIME as one count of 100-nanosecond steps.
int64_t Ticks(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

int PlatformExamineFile(const char* path, PlatformFileFacts* facts) {
  if (path == nullptr || facts == nullptr) return EINVAL;
  const DWORD name = Utf8GetFileAttributes(path);
  if (name == INVALID_FILE_ATTRIBUTES) return LastWindowsErrno();
  WindowsFileFacts file;
  // A dangling link fails here with the error of the missing file.
  if (const int error = WindowsExamineName(path, &file)) return error;
  facts->isSymbolicLink = (name & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts->hardLinks = file.links;
  facts->type = !file.disk                                          ? PlatformFileType::kOther
                : (file.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PlatformFileType::kDirectory
                                                                    : PlatformFileType::kRegular;
  return 0;
}

int PlatformExamineOpenFile(int fd, PlatformOpenFileFacts* facts) {
  if (facts == nullptr) return EINVAL;
  HANDLE handle = static_cast<HANDLE>(WindowsHandleOf(fd));
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return LastWindowsErrno();
  bool owned = false;
  if (const int error = OwnedByProcessUser(handle, &owned)) return error;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  facts->hardLinks = info.nNumberOfLinks;
  facts->ownedByProcessUser = owned;
  facts->secondsSinceChange = (Ticks(now) - Ticks(info.ftLastWriteTime)) / 10000000;
  return 0;
}

int PlatformResolvedPath(const char* path, std::string& out) {
  if (path == nullptr) return EINVAL;
  HANDLE handle = static_cast<HANDLE>(WindowsOpenForQuery(path));
  if (handle == INVALID_HANDLE_VALUE) return LastWindowsErrno();
  std::wstring wide;
  DWORD length = MAX_PATH;
  for (;;) {
    wide.assign(static_cast<size_t>(length) + 1, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(handle, wide.data(), length + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      const int error = LastWindowsErrno();
      CloseHandle(handle);
      return error;
    }
    if (n <= length) {
      wide.resize(n);
      break;
    }
    length = n;  // the size needed, terminator included
  }
  CloseHandle(handle);
  std::string resolved;
  if (const int error = Utf8FromWide(wide.c_str(), wide.size(), &resolved)) return error;
  // The name comes in its long form: "\\?\C:\dir\file" or
  // "\\?\UNC\server\share\file".
  if (resolved.compare(0, 8, "\\\\?\\UNC\\") == 0) {
    resolved = "\\\\" + resolved.substr(8);
  } else if (resolved.compare(0, 4, "\\\\?\\") == 0) {
    resolved.erase(0, 4);
  }
  out = resolved;
  return 0;
}

}  // namespace kalshift::platform
