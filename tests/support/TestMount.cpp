#include "TestMount.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

TestMount::TestMount(const std::string& where, const std::string& type, const std::string& options, bool readOnly)
    : where_(where) {
  std::error_code ec;
  std::filesystem::create_directories(where, ec);
  if (::mount("none", where.c_str(), type.c_str(), readOnly ? MS_RDONLY : 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_ = "cannot mount " + type + " on " + where + ": " + std::strerror(errno);
  }
}

TestMount::~TestMount() {
  if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
}
