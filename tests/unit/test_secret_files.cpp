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
  for (const std::string& path : {dir.path() + "/missing.txt", dir.path()}) {
    UString out;
    UString error;
    EXPECT_EQ(ReadSecretFromFile(path.c_str(), out, error), 1);
    EXPECT_EQ(StdString(error), "Cannot open secret file " + path);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing.txt"));
}

TEST(SecretFromFile, OpenForReadingNamesTheKind) {
  UString error;
  EXPECT_EQ(OpenForReading("/nonexistent-dir/key.bin", error, "key file"), -1);
  EXPECT_EQ(StdString(error), "Cannot open key file /nonexistent-dir/key.bin");
}

}  // namespace
