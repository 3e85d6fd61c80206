#include "platform/DirectoryListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace kalshift::platform {

// A listing is only read: a failed close loses nothing.
PlatformDirectory::~PlatformDirectory() { (void)Close(); }

int PlatformDirectory::Open(const char* path) {
  (void)Close();
  if (path == nullptr) return EINVAL;
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return errno;
  stream_ = dir;
  return 0;
}

bool PlatformDirectory::Next(PlatformDirectoryItem* item) {
  if (stream_ == nullptr || item == nullptr) return false;
  DIR* dir = static_cast<DIR*>(stream_);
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

int PlatformDirectory::Close() {
  if (stream_ == nullptr) return 0;
  DIR* dir = static_cast<DIR*>(stream_);
  stream_ = nullptr;
  return ::closedir(dir) == 0 ? 0 : errno;
}

bool PlatformDirectory::Identity(uint64_t* device, uint64_t* inode) const {
  if (stream_ == nullptr) return false;
  struct stat st;
  if (::fstat(::dirfd(static_cast<DIR*>(stream_)), &st) != 0) return false;
  if (device != nullptr) *device = static_cast<uint64_t>(st.st_dev);
  if (inode != nullptr) *inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace kalshift::platform
