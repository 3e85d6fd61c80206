#include "platform/FileKind.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace kalshift::platform {

int PlatformExamineFile(const char* path, PlatformFileFacts* facts) {
  if (path == nullptr || facts == nullptr) return EINVAL;
  struct stat name {};
  if (::lstat(path, &name) != 0) return errno;
  struct stat file = name;
  if (S_ISLNK(name.st_mode) && ::stat(path, &file) != 0) return errno;
  facts->isSymbolicLink = S_ISLNK(name.st_mode);
  facts->hardLinks = static_cast<uint64_t>(file.st_nlink);
  facts->type = S_ISREG(file.st_mode)   ? PlatformFileType::kRegular
                : S_ISDIR(file.st_mode) ? PlatformFileType::kDirectory
                                        : PlatformFileType::kOther;
  return 0;
}

int PlatformResolvedPath(const char* path, std::string& out) {
  if (path == nullptr) return EINVAL;
  // With a null buffer the system allocates one of the length needed.
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return errno;
  out = resolved;
  std::free(resolved);
  return 0;
}

}  // namespace kalshift::platform
