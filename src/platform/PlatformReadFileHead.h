// Reading the beginning of a small file, such as a system switch or a
// configuration file of a few bytes.
#pragma once

#include <cstdint>

namespace kalshift::platform {

// Reads up to `capacity` bytes from the start of the file at `path` into
// `buffer`.  Returns the number of bytes read (0 for an empty file), or -1
// when the file cannot be opened or read.  Nothing is terminated.
[[nodiscard]] int64_t PlatformReadFileHead(const char* path, void* buffer, uint32_t capacity);

}  // namespace kalshift::platform
