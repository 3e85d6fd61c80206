// The working directory held open, so that it can be returned to after the
// process has changed into other directories, however long its path.
// Windows cannot change into a directory through a handle: there the
// directory is held by its full path.
#pragma once

#include <string>

namespace kalshift::platform {

class SavedWorkingDirectory {
 public:
  SavedWorkingDirectory() = default;
  SavedWorkingDirectory(const SavedWorkingDirectory&) = delete;
  SavedWorkingDirectory& operator=(const SavedWorkingDirectory&) = delete;
  ~SavedWorkingDirectory();

  // Holds the present working directory; 0 or the system error number.
  [[nodiscard]] int Save();
  // Changes back into the directory held; 0 or the system error number.
  [[nodiscard]] int Restore() const;

 private:
  int fd_ = -1;       // POSIX: the directory, open
  std::string path_;  // Windows: its full path
};

}  // namespace kalshift::platform
