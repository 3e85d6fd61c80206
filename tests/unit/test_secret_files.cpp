// Secret files that cannot be opened, and the message that names the kind
// of file.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "TestCommon.h"
#include "tool/SecretInput.h"

using namespace kalshift::foundation;
using namespace kalshift::tool;

namespace {

TEST(SecretFromFile, MissingFileAndDirectoryCannotBeOpened) {
  TempDir dir;
  const std::pair<std::string, std::string> cases[] = {{dir.path() + "/missing.txt", ": No such file or directory"},
                                                      {dir.path(), ": Is a directory"}};
  for (const auto& [path, reason] : cases) {
    UString out;
    UString error;
    EXPECT_EQ(ReadSecretFromFile(path.c_str(), out, error), 1);
    EXPECT_EQ(StdString(error), "Cannot open secret file " + path + reason);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing.txt"));
}

TEST(SecretFromFile, OpenForReadingNamesTheKind) {
  UString error;
  EXPECT_EQ(OpenForReading("/nonexistent-dir/key.bin", error, "key file"), -1);
  EXPECT_EQ(StdString(error), "Cannot open key file /nonexistent-dir/key.bin: No such file or directory");
}

}  // namespace
