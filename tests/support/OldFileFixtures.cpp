/*
 * Creates old-format input files through WriteV1File and searches a tree for leftover temporary
 * files by name.
 */
#include "OldFileFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

std::string WriteOldFileIn(const TempDir& dir, const std::string& name, const std::string& plain,
                           V1WriteOptions options, const std::string& secret) {
  // A secret equal to the default counts as not given, so `secret` replaces it.
  if (options.secret == V1WriteOptions{}.secret) options.secret = secret;
  // The name "sub/a.kal" is stored as "a.kal".
  if (!options.storedName) options.storedName.emplace(std::filesystem::path(name).filename().string());
  std::string path = dir / name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::string error;
  // A failed write marks the test as failed, but the path is still returned.
  EXPECT_TRUE(WriteV1File(path, plain, options, &error)) << error;
  return path;
}

bool HasTemporaryFiles(const std::string& dir) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".kalshift_") != std::string::npos || name.find(".kalmor_") != std::string::npos) return true;
  }
  return false;
}
