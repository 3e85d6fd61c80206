// The platform layer's file calls on names in any script and on paths longer
// than the old Windows limit of 260 characters: a file made, listed, renamed
// and removed through them has on the disk the very name it was given (as
// the C++ library sees it, through its own calls), and the working
// directory comes back as the path it was changed to.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/DirectoryListing.h"
#include "platform/Files.h"
#include "platform/PathOperations.h"
#include "platform/SavedWorkingDirectory.h"

using namespace kalshift::platform;

namespace {

namespace fs = std::filesystem;

fs::path FromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Characters (code points) of a UTF-8 text.
size_t Characters(const std::string& text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A directory of its own under the system's temporary directory, removed
// with everything in it at the end.
class UnicodePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string("kalshift_unicode_") + info->name() + "_" +
                                         std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::remove_all(LongForm(root_));
    ASSERT_TRUE(fs::create_directory(root_));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(LongForm(root_), ignored);
  }
  // On Windows the long form of an absolute path, so that the directories
  // nested beyond 260 characters are removed too; elsewhere the path.
  static fs::path LongForm(const fs::path& path) {
#ifdef _WIN32
    return fs::path(std::wstring(L"\\\\?\\") + path.lexically_normal().make_preferred().wstring());
#else
    return path;
#endif
  }
  std::string Root() const { return Utf8Of(root_); }
  fs::path root_;
};

// The names of a file server of today: Latin, Greek and Japanese letters,
// an emoji (a surrogate pair in UTF-16), a combining accent (kept as it is,
// not made the precomposed letter), and a name longer than the old limit
// in characters though within the file system's 255.
std::vector<std::string> Names() {
  std::string longName;
  for (int i = 0; i < 80; ++i) longName += "\xE6\x97\xA5";  // 日, 80 times
  return {"M\xC3\xBCller.kal",
          "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.kal",
          "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\xA0\xB1\xE5\x91\x8A.kal",
          "emoji_\xF0\x9F\x98\x80.kal",
          "cafe\xCC\x81.kal",
          longName + ".kal"};
}

TEST_F(UnicodePathsTest, FilesKeepTheirNamesThroughEveryCall) {
  for (const std::string& name : Names()) {
    SCOPED_TRACE(name);
    const std::string path = Root() + "/" + name;
    const int fd = PlatformCreateExclusive(path.c_str(), 0600);
    ASSERT_GE(fd, 0) << PlatformLastError();
    EXPECT_EQ(PlatformWriteAt(fd, "data", 4, 0), 4u);
    EXPECT_EQ(PlatformCloseFile(fd), 0);
    EXPECT_TRUE(fs::is_regular_file(root_ / FromUtf8(name)));
    EXPECT_EQ(PlatformQueryPath(path.c_str()), PlatformPathKind::Other);

    PlatformDirectory listing;
    ASSERT_EQ(listing.Open(Root().c_str()), 0);
    std::vector<std::string> listed;
    PlatformDirectoryItem item;
    while (listing.Next(&item)) {
      if (std::string(item.name) != "." && std::string(item.name) != "..") listed.push_back(item.name);
    }
    EXPECT_EQ(listed, std::vector<std::string>{name});

    const std::string renamed = Root() + "/" + "\xE2\x86\x92" + name;  // →name
    ASSERT_EQ(PlatformRename(path.c_str(), renamed.c_str(), false, true), 0) << PlatformLastError();
    EXPECT_FALSE(PlatformNameTaken(path.c_str()));
    const int opened = PlatformOpenFile(renamed.c_str(), false);
    ASSERT_GE(opened, 0) << PlatformLastError();
    EXPECT_EQ(PlatformFileSize(opened), 4);
    EXPECT_EQ(PlatformCloseFile(opened), 0);
    EXPECT_EQ(PlatformRemoveFile(renamed.c_str()), 0) << PlatformLastError();
    EXPECT_TRUE(fs::is_empty(root_));
  }
}

// Directories nested to 300 and 1,000 characters, made, entered (on
// Windows refused), and a file made and removed in the deepest; the working
// directory read back is the path entered.
TEST_F(UnicodePathsTest, PathsBeyondTheOldLimitWork) {
  for (const size_t length : {size_t{300}, size_t{1000}}) {
    SCOPED_TRACE(length);
    const std::string segment = "\xCE\xB1" + std::string(48, 'd') + "\xCE\xB2";  // α…β
    std::string path = Root() + "/" + std::to_string(length);
    ASSERT_EQ(PlatformMakeDirectory(path.c_str()), 0) << PlatformLastError();
    std::vector<std::string> made = {path};
    while (Characters(path) + 51 <= length) {
      path += "/" + segment;
      ASSERT_EQ(PlatformMakeDirectory(path.c_str()), 0) << path.size() << ": " << PlatformLastError();
      made.push_back(path);
    }
    EXPECT_EQ(PlatformQueryPath(path.c_str()), PlatformPathKind::Directory);
    const std::string file = path + "/\xF0\x9F\x98\x80.kal";
    const int fd = PlatformCreateExclusive(file.c_str(), 0600);
    ASSERT_GE(fd, 0) << PlatformLastError();
    EXPECT_EQ(PlatformCloseFile(fd), 0);

    SavedWorkingDirectory saved;
    ASSERT_EQ(saved.Save(), 0);
    std::string current(4 * length + 100, '\0');
#ifdef _WIN32
    // A working directory of Windows holds fewer than 260 characters: a
    // deeper one is refused with the system's reason, and the working
    // directory stays where it was.
    EXPECT_EQ(PlatformChangeDirectory(path.c_str()), ENAMETOOLONG);
    ASSERT_EQ(PlatformCurrentDirectory(current.data(), current.size()), 0);
    current.resize(current.find('\0'));
    EXPECT_FALSE(fs::equivalent(FromUtf8(current), FromUtf8(path)));
#else
    ASSERT_EQ(PlatformChangeDirectory(path.c_str()), 0) << PlatformLastError();
    ASSERT_EQ(PlatformCurrentDirectory(current.data(), current.size()), 0);
    current.resize(current.find('\0'));
    EXPECT_TRUE(fs::equivalent(FromUtf8(current), FromUtf8(path)));
    EXPECT_TRUE(PlatformNameTaken("\xF0\x9F\x98\x80.kal"));
#endif
    ASSERT_EQ(saved.Restore(), 0);

    EXPECT_EQ(PlatformRemoveFile(file.c_str()), 0) << PlatformLastError();
    EXPECT_FALSE(PlatformNameTaken(file.c_str()));
    // The directories, deepest first (a tree this deep is beyond what a
    // plain removal of the whole root reaches on Windows).
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      std::error_code error;
      EXPECT_TRUE(fs::remove(LongForm(FromUtf8(*it)), error)) << error.message();
    }
  }
}

}  // namespace
