// Access control lists and extended attributes of files.
#pragma once

namespace kalshift::platform {

// What PlatformCopyAccess could not do.
enum class AccessCopyStep {
  kNone = 0,
  kOpen,          // one of the two files could not be opened
  kAccessList,    // the access ACL (with the permission bits)
  kAttributes,    // an extended attribute
};

// Gives `to` the access ACL and with it the permission bits of `from`, and
// the extended attributes of `from` that a copy carries:
//   - "user." attributes always;
//   - "trusted." and "security." ones only when the process runs as root,
//     the one who can read and set them; "security.capability" (privileges
//     of a program), "security.ima" and "security.evm" (signatures of the
//     old content) never;
//   - never "system." ones: the ACLs are copied as ACLs above, the rest
//     belongs to one file system; nor what /etc/xattr.conf says to skip.
// Whatever ACL `to` inherited from its directory is replaced by that of
// `from`.  A plain `from` whose permission bits need no ACL is carried onto
// a file system without ACLs; an ACL with more entries is not, and fails.
// Set-user-ID, set-group-ID and sticky bits are never left on `to`.
// Links are followed.  0 on success, else an errno value with the step that
// failed in `failed`.
[[nodiscard]] int PlatformCopyAccess(const char* from, const char* to, AccessCopyStep* failed);

// Looks, reading only, for what PlatformCopyAccess from `from` to a new file
// made in `directory` would fail on because the file system of `directory`
// cannot hold it: an access ACL with more entries than the permission bits
// (on a file system without ACLs), an extended attribute that the copy
// carries (in a namespace that file system does not have).  0 when nothing
// is found (a failure that only the copy itself meets, such as a full
// file system, is not looked for; neither is anything when `directory`
// cannot be opened); else the errno value the copy would fail with, with
// the step in `failed`.  Nothing is changed.
[[nodiscard]] int PlatformProbeAccessCopy(const char* from, const char* directory, AccessCopyStep* failed);

}  // namespace kalshift::platform
