// Paths of any length for the POSIX file calls.  The system refuses a path
// of PATH_MAX bytes or more as a whole (ENAMETOOLONG), although each of its
// directories and names may be within the limits: a temporary file beside
// an output whose path is close to the limit is such a path.  PathAt hands
// a path shorter than the limit to the *at calls as it is, relative to the
// working directory; a longer one is split at its last separator, its
// directory is opened on its own (that part must fit the limit) and the
// call names only the last component, relative to that directory.  Links
// on the way are followed exactly as in a call with the whole path, and the
// last component is left to the call (followed or not, as its flags say).
//
// No allocation and only async-signal-safe calls (open, close), so that a
// signal handler may use it too.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace kalshift::platform {

class PathAt {
 public:
  explicit PathAt(const char* path);
  ~PathAt();
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;

  // The directory the name is relative to: AT_FDCWD for a short path, else
  // an open descriptor of the long path's directory.
  int Directory() const { return directory_; }
  // The path itself, or the last component of a long one.
  const char* Name() const { return name_; }
  // 0, or the error number of the failed open of the directory (the call
  // must then not be made).
  int Error() const { return error_; }

 private:
  int directory_ = AT_FDCWD;
  const char* name_ = nullptr;
  int error_ = 0;
};

// The result of `call(directory, name)` for `path`; -1 with errno set when
// the directory of a long path cannot be opened.
template <typename Call>
int AtPath(const char* path, Call call) {
  const PathAt at(path);
  if (at.Error() != 0) {
    errno = at.Error();
    return -1;
  }
  return call(at.Directory(), at.Name());
}

// The same for a call on two paths (rename, link).
template <typename Call>
int AtPaths(const char* from, const char* to, Call call) {
  const PathAt a(from);
  const PathAt b(to);
  if (a.Error() != 0 || b.Error() != 0) {
    errno = a.Error() != 0 ? a.Error() : b.Error();
    return -1;
  }
  return call(a.Directory(), a.Name(), b.Directory(), b.Name());
}

// openat for a path of any length, repeated when interrupted: the
// descriptor, or -1 with errno set.
int OpenPath(const char* path, int flags, mode_t mode = 0);

// fstatat for a path of any length: 0, or -1 with errno set.  `flags` 0
// follows a link at the end, AT_SYMLINK_NOFOLLOW examines the link itself.
int StatPath(const char* path, struct stat* info, int flags = 0);

// unlinkat for a path of any length: 0, or -1 with errno set.  Safe in a
// signal handler.
int UnlinkPath(const char* path);

}  // namespace kalshift::platform
