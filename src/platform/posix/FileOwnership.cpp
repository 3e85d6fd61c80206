#include "platform/FileOwnership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FaultSeam.h"
#include "platform/posix/PathAt.h"

namespace kalshift::platform {

bool PlatformProcessIsSuperuser() { return ::geteuid() == 0; }

int PlatformGetOwnership(const char* path, FileOwnership* out) {
  struct stat st;
  if (path == nullptr || out == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kAccessCopy, path)) return injected;
  if (StatPath(path, &st) != 0) return errno;
  out->mode = st.st_mode & 07777;
  out->owner = st.st_uid;
  out->group = st.st_gid;
  return 0;
}

int PlatformApplyOwnership(const char* path, const FileOwnership& wanted, int* ownershipError) {
  struct stat st;
  if (ownershipError != nullptr) *ownershipError = 0;
  if (path == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kAccessCopy, path)) return injected;
  // One look-up of the directory for every step on the new file.
  const PathAt at(path);
  if (at.Error() != 0) return at.Error();
  if (::fstatat(at.Directory(), at.Name(), &st, 0) != 0) return errno;
  uint32_t mode = wanted.mode & 0777;  // set-id and sticky bits are not carried over
  if (st.st_uid != wanted.owner || st.st_gid != wanted.group) {
    if (::fchownat(at.Directory(), at.Name(), wanted.owner, wanted.group, 0) != 0) {
      if (ownershipError != nullptr) *ownershipError = errno;
      // Try the group alone (a member of the old group may set it).
      if (st.st_gid != wanted.group &&
          ::fchownat(at.Directory(), at.Name(), static_cast<uid_t>(-1), wanted.group, 0) == 0) {
        st.st_gid = wanted.group;
      }
    } else {
      st.st_uid = wanted.owner;
      st.st_gid = wanted.group;
    }
  }
  if (st.st_gid != wanted.group) mode &= ~0070u;
  if (st.st_uid != wanted.owner) {
    // The new file belongs to us: keep our own access, but grant nobody
    // else more than the old file granted to everyone.
    mode = (mode & 0700u) | (mode & wanted.mode & 0007u);
  }
  if (::fchmodat(at.Directory(), at.Name(), mode, 0) != 0) return errno;
  return 0;
}

}  // namespace kalshift::platform
