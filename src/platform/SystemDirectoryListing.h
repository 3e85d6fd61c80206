// The system's half of PlatformDirectory (DirectoryListing.h), used by
// DirectoryListing.cpp alone: posix/DirectoryListing.cpp and
// windows/DirectoryListing.cpp define these with the system calls only.
// DirectoryListing.cpp has checked the arguments: the path and the item are
// not null, and a listing is open for every call but the first.
#pragma once

#include <cstdint>

#include "platform/DirectoryListing.h"

namespace kalshift::platform {

// Opens the listing of `path` into *listing: 0 or the error number.
[[nodiscard]] int SystemOpenListing(const char* path, void** listing);
// The next entry into *item; false at the end.
[[nodiscard]] bool SystemNextEntry(void* listing, PlatformDirectoryItem* item);
// Releases the listing: 0 or the error number.
[[nodiscard]] int SystemCloseListing(void* listing);
// The identity of the listed directory; false when it cannot be found.
[[nodiscard]] bool SystemListedIdentity(void* listing, uint64_t* device, uint64_t* inode);

}  // namespace kalshift::platform
