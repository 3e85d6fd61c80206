// What a path names before anything is opened: the type of the file (so
// that a FIFO or a device is never opened for reading), whether the name is
// a symbolic link, how many hard links the file has, and the file a link
// finally leads to.
#pragma once

#include <cstdint>
#include <string>

namespace kalshift::platform {

enum class PlatformFileType { kRegular, kDirectory, kOther };

struct PlatformFileFacts {
  PlatformFileType type = PlatformFileType::kOther;  // of the file a link leads to
  bool isSymbolicLink = false;                       // the name itself
  uint64_t hardLinks = 0;                            // of the file a link leads to
};

// 0 with `facts` filled, or the system error number (a dangling link gives
// the error of the missing file it leads to).  Nothing is opened.
[[nodiscard]] int PlatformExamineFile(const char* path, PlatformFileFacts* facts);

// The absolute path of the file `path` names, every symbolic link on the
// way resolved; 0 or the system error number.  No fixed length limit.
[[nodiscard]] int PlatformResolvedPath(const char* path, std::string& out);

}  // namespace kalshift::platform
