#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Descriptors.h"
#include "platform/SystemFileAccess.h"
#include "platform/posix/PathAt.h"

namespace kalshift::platform {

namespace {

// The error context handed to the copy routines of libacl and libattr.
// They report each failure right after the failing call, with errno still
// telling why; the first reason is kept and nothing is printed.
struct CopyContext {
  error_context base{};  // first member: the libraries see its address
  int firstError = 0;
};

void NoteCopyError(error_context* context, const char* /*format*/, ...) {
  const int error = errno;
  auto* copy = reinterpret_cast<CopyContext*>(context);
  if (copy->firstError == 0) copy->firstError = error != 0 ? error : EIO;
}

bool StartsWith(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Nonzero for an extended attribute that the new file takes over.
int CarriedAttribute(const char* name, error_context* /*context*/) {
  // "permissions" (the ACLs, copied as such) and "skip" both mean: not here.
  if (attr_copy_action(name, nullptr) != 0) return 0;
  if (StartsWith(name, "user.")) return 1;
  // Only root can read "trusted." attributes and set "security." ones.
  if (::geteuid() != 0) return 0;
  if (StartsWith(name, "trusted.")) return 1;
  if (StartsWith(name, "security.")) {
    return std::strcmp(name, "security.capability") != 0 && std::strcmp(name, "security.ima") != 0 &&
           std::strcmp(name, "security.evm") != 0;
  }
  return 0;
}

// Opens `path` read-only without acting on a device or waiting for a FIFO;
// the copies below work on the descriptors alone.
int OpenForCopy(const char* path) { return OpenPath(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }

// An error that says a file system has no ACLs, or no extended attributes
// of the namespace asked for.
bool Unsupported(int error) { return error == ENOTSUP || error == ENOSYS; }

// The access ACL of `source`: 0 when the copy can carry it to a new file
// beside `target` (a directory), else the errno value it would fail with.
// perm_copy_fd sets the ACL on the new file and, where the file system has
// no ACLs, takes the permission bits alone only from an ACL of the three
// entries that the bits are.
int ProbeAccessList(int source, int target) {
  acl_t acl = ::acl_get_fd(source);
  if (acl == nullptr) return Unsupported(errno) ? 0 : errno;  // the bits then come over with a chmod
  const int entries = ::acl_entries(acl);
  ::acl_free(acl);
  if (entries == 3) return 0;
  acl_t there = ::acl_get_fd(target);
  if (there != nullptr) {
    ::acl_free(there);
    return 0;
  }
  const int error = errno;
  return Unsupported(error) ? error : 0;
}

// The extended attributes of `source` that the copy carries: 0 when the
// file system of `target` (a directory) has their namespaces, else the
// errno value that attr_copy_fd fails with when it cannot set one.
int ProbeAttributes(int source, int target) {
  std::vector<char> names;
  ssize_t length = 0;
  for (;;) {
    length = ::flistxattr(source, nullptr, 0);
    if (length <= 0) break;
    names.resize(static_cast<size_t>(length));
    length = ::flistxattr(source, names.data(), names.size());
    if (length >= 0 || errno != ERANGE) break;  // ERANGE: one was added meanwhile
  }
  if (length < 0) return Unsupported(errno) ? 0 : errno;  // nothing to carry where there are none
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    if (CarriedAttribute(name, nullptr) == 0) continue;
    if (::fgetxattr(target, name, nullptr, 0) < 0 && Unsupported(errno)) return ENOTSUP;
  }
  return 0;
}

}  // namespace

int SystemCopyAccess(const char* from, const char* to, AccessCopyStep* failed) {
  PlatformFd source(OpenForCopy(from));
  if (source.Get() < 0) return errno;
  PlatformFd target(OpenForCopy(to));
  if (target.Get() < 0) return errno;

  CopyContext context;
  context.base.error = NoteCopyError;
  *failed = AccessCopyStep::kAccessList;
  if (perm_copy_fd(from, source.Get(), to, target.Get(), &context.base) != 0) {
    return context.firstError != 0 ? context.firstError : EIO;
  }
  *failed = AccessCopyStep::kAttributes;
  if (attr_copy_fd(from, source.Get(), to, target.Get(), CarriedAttribute, &context.base) != 0) {
    return context.firstError != 0 ? context.firstError : EIO;
  }
  // Without ACL support the permission bits came over with a chmod of the
  // whole mode.
  struct stat st;
  *failed = AccessCopyStep::kAccessList;
  if (::fstat(target.Get(), &st) != 0) return errno;
  if ((st.st_mode & 07000) != 0 && ::fchmod(target.Get(), st.st_mode & 0777) != 0) return errno;
  *failed = AccessCopyStep::kNone;
  return 0;
}

int SystemProbeAccessCopy(const char* from, const char* directory, AccessCopyStep* failed) {
  PlatformFd source(OpenForCopy(from));
  if (source.Get() < 0) return errno;
  PlatformFd target(OpenPath(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (target.Get() < 0) return 0;
  *failed = AccessCopyStep::kAccessList;
  if (const int error = ProbeAccessList(source.Get(), target.Get())) return error;
  *failed = AccessCopyStep::kAttributes;
  if (const int error = ProbeAttributes(source.Get(), target.Get())) return error;
  *failed = AccessCopyStep::kNone;
  return 0;
}

}  // namespace kalshift::platform
