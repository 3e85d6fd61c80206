// What a path names, on Windows.  A reparse point (symbolic link or
// junction) counts as a symbolic link; the type and the number of hard
// links are those of the file it leads to, found through a handle opened
// for no access (nothing is read, and a device is not acted on).  A device,
// pipe or console is of the "other" type.
#include "platform/FileKind.h"

#include "platform/windows/WindowsApi.h"

#include <cerrno>
#include <cstring>

#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsFiles.h"

namespace kalshift::platform {

int PlatformExamineFile(const char* path, PlatformFileFacts* facts) {
  if (path == nullptr || facts == nullptr) return EINVAL;
  const DWORD name = GetFileAttributesA(path);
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

int PlatformResolvedPath(const char* path, std::string& out) {
  if (path == nullptr) return EINVAL;
  HANDLE handle = static_cast<HANDLE>(WindowsOpenForQuery(path));
  if (handle == INVALID_HANDLE_VALUE) return LastWindowsErrno();
  std::string resolved;
  DWORD length = MAX_PATH;
  for (;;) {
    resolved.assign(static_cast<size_t>(length) + 1, '\0');
    const DWORD n = GetFinalPathNameByHandleA(handle, resolved.data(), length + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      const int error = LastWindowsErrno();
      CloseHandle(handle);
      return error;
    }
    if (n <= length) {
      resolved.resize(n);
      break;
    }
    length = n;  // the size needed, terminator included
  }
  CloseHandle(handle);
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
