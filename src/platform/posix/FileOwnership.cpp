#include "platform/FileOwnership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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

int PlatformProbeOwnership(const char* directory, const FileOwnership& wanted) {
  if (directory == nullptr) return EINVAL;
  if (const int injected = InjectedFault(FaultOp::kAccessCopy, directory)) return injected;
  if (::geteuid() == 0) return 0;
  struct stat st;
  if (StatPath(directory, &st) != 0) return 0;
  // A new file belongs to the process's user, and to its group or, in a
  // set-group-ID directory, to the directory's group.  Only root gives a
  // file another owner; its owner gives it only a group of the owner's own.
  if (wanted.owner != ::geteuid()) return EPERM;
  const gid_t made = (st.st_mode & S_ISGID) != 0 ? st.st_gid : ::getegid();
  if (wanted.group == made || wanted.group == ::getegid()) return 0;
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
      if (groups[static_cast<size_t>(i)] == wanted.group) return 0;
    }
  }
  return EPERM;
}

}  // namespace kalshift::platform
