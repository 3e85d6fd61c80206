// The saved working directory on Windows.  A directory handle cannot be
// changed into, so the directory is held by the full path the system gives
// and returned to by that path: it is found again only while that path
// names it.
#include "platform/SavedWorkingDirectory.h"

#include <cerrno>

#include "platform/windows/WindowsErrors.h"
#include "platform/windows/WindowsPathCalls.h"
#include "platform/windows/WindowsPaths.h"

namespace kalshift::platform {

SavedWorkingDirectory::~SavedWorkingDirectory() = default;

int SavedWorkingDirectory::Save() {
  path_.clear();
  return WindowsCurrentDirectory(&path_);
}

int SavedWorkingDirectory::Restore() const {
  if (path_.empty()) return EBADF;
  return Utf8SetCurrentDirectory(path_.c_str()) ? 0 : LastWindowsErrno();
}

}  // namespace kalshift::platform
