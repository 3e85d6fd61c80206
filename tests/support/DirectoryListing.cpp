/*
 * Turns directory trees into sorted sets and maps that can be compared with ==. TreeStateUnder
 * takes its names from RelativePathsUnder, then describes each entry through lstat and, for
 * regular files, ContentHash. The directory iterators are used without an error_code, so a
 * directory that cannot be opened throws.
 */
#include "DirectoryListing.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

std::set<std::string> FileNamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::set<std::string> RelativePathsUnder(const std::string& dir) {
  std::set<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    paths.insert(std::filesystem::relative(e.path(), dir).string());
  }
  return paths;
}

namespace {

// FNV-1a, 64 bits, over the bytes of the file at `path`.
uint64_t ContentHash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that is empty or cannot be opened yields this starting value unchanged.
  uint64_t hash = 14695981039346656037ull;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
    // The cast keeps bytes from 0x80 up from sign-extending into the upper bits of the hash.
    hash = (hash ^ static_cast<unsigned char>(*it)) * 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::map<std::string, std::string> TreeStateUnder(const std::string& dir) {
  std::map<std::string, std::string> state;
  for (const std::string& name : RelativePathsUnder(dir)) {
    const std::string path = dir + "/" + name;
    std::ostringstream entry;
    struct stat st {};
    // lstat looks at a link itself, so a dangling link is still described.
    if (::lstat(path.c_str(), &st) != 0) {
      state[name] = "gone while listed";
      continue;
    }
    // The mask drops the file type bits: st_mode 0100644 prints as mode 644.
    entry << (S_ISREG(st.st_mode)   ? "file"
              : S_ISDIR(st.st_mode) ? "directory"
              : S_ISLNK(st.st_mode) ? "link"
                                    : "other")
          << " size " << st.st_size << " mode " << std::oct << (st.st_mode & 07777) << std::dec << " mtime "
          << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " ctime " << st.st_ctim.tv_sec << "."
          << st.st_ctim.tv_nsec;
    if (S_ISREG(st.st_mode)) entry << " content " << std::hex << ContentHash(path);
    if (S_ISLNK(st.st_mode)) entry << " to " << std::filesystem::read_symlink(path).string();
    state[name] = entry.str();
  }
  return state;
}
