// Path queries and working-directory calls of the POSIX platform layer.
// Status results are 0 on success or the system error number.
#pragma once

#include <cstddef>

namespace kalshift::platform {

enum class PlatformPathKind { Missing, Directory, Other };

// Kind of what `path` names, following links (a dangling link is Missing).
PlatformPathKind PlatformQueryPath(const char* path);
// True when anything stands at `path` itself, links not followed: a
// symbolic link takes its name also when it leads nowhere.
[[nodiscard]] bool PlatformNameTaken(const char* path);
[[nodiscard]] int PlatformChangeDirectory(const char* path);
// Writes the zero-terminated working directory into `buffer`; ERANGE when it
// does not fit in `size` bytes.
[[nodiscard]] int PlatformCurrentDirectory(char* buffer, size_t size);
// Creates one directory with mode 0777 less the umask.
[[nodiscard]] int PlatformMakeDirectory(const char* path);

}  // namespace kalshift::platform
