#include "TempDir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
// The unit tests built for Windows: the system's temporary directory, and a
// name of random letters made with create_directory, which fails when the
// name is taken (as mkdtemp tries again, this tries a few names).
TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().generic_string()) {}

TempDir::TempDir(const std::string& parent) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::string name = parent + "/kalshift-test-";
    for (int i = 0; i < 6; ++i) name += static_cast<char>('a' + random() % 26);
    std::error_code ec;
    if (std::filesystem::create_directory(name, ec)) path_ = name;
  }
  if (path_.empty()) {
    // Going on in a shared directory would let the destructor remove it.
    std::fprintf(stderr, "TempDir: no directory could be made in %s\n", parent.c_str());
    std::abort();
  }
}
#else
TempDir::TempDir() : TempDir("/tmp") {}

TempDir::TempDir(const std::string& parent) {
  std::string pattern = parent + "/kalshift-test-XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) {
    // Going on in a shared directory would let the destructor remove it.
    std::perror(("TempDir: mkdtemp " + pattern).c_str());
    std::abort();
  }
  path_ = made;
}
#endif

namespace {

// Mode 0700.
void OpenUp(const std::filesystem::path& directory) {
  std::error_code ignored;
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               ignored);
}

}  // namespace

TempDir::~TempDir() {
  std::error_code ec;
  // Directories made unreadable by a test are opened up again first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) OpenUp(it->path());
  }
  OpenUp(path_);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::string full = *this / name;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return full;
}

std::string TempDir::MakeDir(const std::string& name) const {
  std::string full = *this / name;
  std::filesystem::create_directories(full);
  return full;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool PathExists(const std::string& path) {
  // Links not followed, as lstat.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}
