// Calls on paths of the platform layer, on every system: what a path names,
// the working directory, and new directories.  Status results are 0 on
// success or the error number.
//
// PathOperations.cpp checks the arguments once for both systems;
// posix/PathOperations.cpp and windows/PathOperations.cpp make the system
// calls (SystemPathOperations.h).
#pragma once

#include <cstddef>

namespace kalshift::platform {

enum class PlatformPathKind { Missing, Directory, Other };

// Kind of what `path` names, following links (a dangling link is Missing;
// on Windows a reparse point counts as a link).
PlatformPathKind PlatformQueryPath(const char* path);
// True when anything stands at `path` itself, links not followed: a
// symbolic link takes its name also when it leads nowhere.
[[nodiscard]] bool PlatformNameTaken(const char* path);
[[nodiscard]] int PlatformChangeDirectory(const char* path);
// Writes the zero-terminated working directory into `buffer`; ERANGE when it
// does not fit in `size` bytes.
[[nodiscard]] int PlatformCurrentDirectory(char* buffer, size_t size);
// Creates one directory with mode 0777 less the umask (on Windows with the
// access the directory that holds it passes on).
[[nodiscard]] int PlatformMakeDirectory(const char* path);

}  // namespace kalshift::platform
