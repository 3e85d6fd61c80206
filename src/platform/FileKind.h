// What a path names before anything is opened: the type of the file (so
// that a FIFO or a device is never opened for reading), whether the name is
// a symbolic link, how many hard links the file has, and the file a link
// finally leads to; and what an open file is.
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

// What an open file is, as a file that may be removed needs to be known:
// how many names it has, whose it is, and how long it has been left alone.
struct PlatformOpenFileFacts {
  uint64_t hardLinks = 0;
  // The file belongs to the user the process runs as.  On Windows: the
  // file's owner is the process's user, or the owner the process gives the
  // files it creates (the Administrators group for an elevated process).
  bool ownedByProcessUser = false;
  // Seconds from the last change of the file's content to now, by the
  // system clock; negative when that change lies ahead of the clock.
  int64_t secondsSinceChange = 0;
};

// 0 with `facts` filled for the file open under `fd`, or the system error
// number.
[[nodiscard]] int PlatformExamineOpenFile(int fd, PlatformOpenFileFacts* facts);

// The absolute path of the file `path` names, every symbolic link on the
// way resolved; 0 or the system error number.  No fixed length limit.
[[nodiscard]] int PlatformResolvedPath(const char* path, std::string& out);

}  // namespace kalshift::platform
