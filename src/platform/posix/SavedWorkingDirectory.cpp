#include "platform/SavedWorkingDirectory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kalshift::platform {

SavedWorkingDirectory::~SavedWorkingDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

int SavedWorkingDirectory::Save() {
  if (fd_ >= 0) ::close(fd_);
  // Held by descriptor rather than by name: a path is limited in length and
  // may stop naming the directory, a descriptor is not and does not.
  // O_PATH needs no read access to the directory, only what fchdir needs.
#ifdef O_PATH
  fd_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  return fd_ >= 0 ? 0 : errno;
}

int SavedWorkingDirectory::Restore() const {
  if (fd_ < 0) return EBADF;
  return ::fchdir(fd_) == 0 ? 0 : errno;
}

}  // namespace kalshift::platform
