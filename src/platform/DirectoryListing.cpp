// The portable half of PlatformDirectory: the checks of its calls.  The
// system calls are those of SystemDirectoryListing.h.
#include "platform/DirectoryListing.h"

#include <cerrno>

#include "platform/SystemDirectoryListing.h"

namespace kalshift::platform {

// A listing is only read: a failed close loses nothing.
PlatformDirectory::~PlatformDirectory() { (void)Close(); }

int PlatformDirectory::Open(const char* path) {
  (void)Close();
  if (path == nullptr) return EINVAL;
  void* listing = nullptr;
  const int opened = SystemOpenListing(path, &listing);
  if (opened != 0) return opened;
  stream_ = listing;
  return 0;
}

bool PlatformDirectory::Next(PlatformDirectoryItem* item) {
  if (stream_ == nullptr || item == nullptr) return false;
  return SystemNextEntry(stream_, item);
}

int PlatformDirectory::Close() {
  if (stream_ == nullptr) return 0;
  void* listing = stream_;
  stream_ = nullptr;
  return SystemCloseListing(listing);
}

bool PlatformDirectory::Identity(uint64_t* device, uint64_t* inode) const {
  if (stream_ == nullptr) return false;
  uint64_t listedDevice = 0;
  uint64_t listedInode = 0;
  if (!SystemListedIdentity(stream_, &listedDevice, &listedInode)) return false;
  if (device != nullptr) *device = listedDevice;
  if (inode != nullptr) *inode = listedInode;
  return true;
}

}  // namespace kalshift::platform
