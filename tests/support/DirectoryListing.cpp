#include "DirectoryListing.h"

#include <filesystem>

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
