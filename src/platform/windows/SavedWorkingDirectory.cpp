// The saved working directory on Windows.  A directory handle cannot be
// changed into, so the directory is held by the full path _getcwd gives
// and returned to with _chdir: it is found again only while that path
// names it.
#include "platform/SavedWorkingDirectory.h"
#include "platform/windows/WindowsApi.h"

#include <direct.h>

#include <cerrno>
#include <cstdlib>

namespace kalshift::platform {

SavedWorkingDirectory::~SavedWorkingDirectory() = default;

int SavedWorkingDirectory::Save() {
  path_.clear();
  // With a null buffer the run-time library allocates one of the length
  // needed.
  char* cwd = ::_getcwd(nullptr, 0);
  if (cwd == nullptr) return errno != 0 ? errno : ENOMEM;
  path_ = cwd;
  std::free(cwd);
  return 0;
}

int SavedWorkingDirectory::Restore() const {
  if (path_.empty()) return EBADF;
  return ::_chdir(path_.c_str()) == 0 ? 0 : errno;
}

}  // namespace kalshift::platform
