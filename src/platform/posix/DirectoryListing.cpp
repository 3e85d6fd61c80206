// The POSIX system calls of PlatformDirectory (SystemDirectoryListing.h):
// a listing is a DIR* from opendir, read with readdir; each entry is
// examined with fstatat inside the listed directory.
#include "platform/SystemDirectoryListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace kalshift::platform {

int SystemOpenListing(const char* path, void** listing) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return errno;
  *listing = dir;
  return 0;
}

bool SystemNextEntry(void* listing, PlatformDirectoryItem* item) {
  DIR* dir = static_cast<DIR*>(listing);
  const struct dirent* entry = ::readdir(dir);
  if (entry == nullptr) return false;
  item->name = entry->d_name;
  item->size = 0;
  item->isDirectory = false;
  // The entry is examined inside the listed directory, whatever the working
  // directory is.
  struct stat st;
  if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0) {
    item->isDirectory = S_ISDIR(st.st_mode);
    item->size = static_cast<uint64_t>(st.st_size);
  }
  return true;
}

int SystemCloseListing(void* listing) { return ::closedir(static_cast<DIR*>(listing)) == 0 ? 0 : errno; }

bool SystemListedIdentity(void* listing, uint64_t* device, uint64_t* inode) {
  struct stat st;
  if (::fstat(::dirfd(static_cast<DIR*>(listing)), &st) != 0) return false;
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace kalshift::platform
