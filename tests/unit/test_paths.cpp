// Path and directory functions on a real directory tree.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TempDir.h"
#include "foundation/Paths.h"

using namespace kalshift::foundation;

namespace {

// Every test starts in a fresh directory and gets the working directory back
// afterwards.
class PathsTest : public ::testing::Test {
 protected:
  // The old directory is noted before the change. If the change fails, the ASSERT keeps the test
  // body from running, which would otherwise create its relative names in the directory the tests
  // were started from.
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  // Runs before the members are destroyed, so the process has left the temporary directory by the
  // time dir_ goes. It also undoes the directory changes that the tests and OpenDirectory make.
  void TearDown() override { std::filesystem::current_path(saved_); }

  static std::string Cwd() { return std::filesystem::current_path().string(); }

  TempDir dir_;
  std::filesystem::path saved_;
};

TEST_F(PathsTest, KindTests) {
  dir_.Write("file", "x");
  dir_.MakeDir("sub");
  ASSERT_EQ(::symlink("sub", "link-to-dir"), 0);
  ASSERT_EQ(::symlink("gone", "dangling"), 0);
  // Links are followed: link-to-dir counts as a directory, and dangling counts as missing although
  // the link itself is there.
  struct Case {
    const char* path;
    bool exists, directory;
  } cases[] = {
      {"file", true, false},        {"sub", true, true},       {"link-to-dir", true, true},
      {"missing", false, false},    {"dangling", false, false}, {"", false, false},
      {nullptr, false, false},
  };
  for (const Case& c : cases) {
    const char* name = c.path != nullptr ? c.path : "(null)";
    EXPECT_EQ(FileExists(c.path), c.exists) << name;
    EXPECT_EQ(IsDirectory(c.path), c.directory) << name;
  }
}

TEST(Paths, SeparatorsAndNameTests) {
  // Arrays and not string literals, because these functions change the text in place.
  char a[] = "a/b\\c/";
  ToBackslashes(a);
  EXPECT_STREQ(a, "a\\b\\c\\");
  char b[] = "a/b\\c\\";
  ToSlashes(b);
  EXPECT_STREQ(b, "a/b/c/");
  char c[] = "x\\y";
  ToNativeSeparators(c);
  EXPECT_STREQ(c, "x\\y");  // an ordinary character of a POSIX name
  EXPECT_EQ(NativeSeparator(), '/');

  char letter = 0;
  // A drive is one letter and a colon at the very start. "D" lacks the colon, "/D:" has the letter
  // too late and "DD:" has two letters.
  EXPECT_TRUE(DriveLetter("D:/a", &letter));
  EXPECT_EQ(letter, 'D');
  for (const char* p : {"D", "", "/D:", "DD:"}) EXPECT_FALSE(DriveLetter(p, &letter)) << p;
  EXPECT_FALSE(DriveLetter(nullptr, &letter));
  EXPECT_TRUE(IsUncPath("\\\\server\\share"));
  // Only two leading backslashes make a UNC path; two forward slashes do not.
  for (const char* p : {"\\", "\\a\\", "//server/share", ""}) EXPECT_FALSE(IsUncPath(p)) << p;
}

// The kept part of the last component and the suffix together fit in 255 bytes. A 200-byte name
// with a 55-byte suffix just fits, while with 56 it loses one byte and keeps 199.
TEST(Paths, FittingNameLengthCutsOnlyTheLastComponent) {
  const std::string name200(200, 'n');
  const std::string name255(255, 'n');
  const std::string dir = "/" + std::string(300, 'd') + "/";  // a long directory is never cut
  // 2-byte characters: a cut must not fall between the two bytes.
  std::string accented;
  // 127 characters of two bytes give a name of 254 bytes. A suffix of 30 leaves room for 225,
  // which is cut back to 224, the end of the 112th character. A suffix of 31 leaves exactly 224.
  for (int i = 0; i < 127; ++i) accented += "\xc3\xa9";
  const struct {
    std::string path;
    // Bytes the caller means to add after the name.
    size_t suffix;
    size_t kept;  // of the path
  } cases[] = {
      {"short.kal", 30, 9},
      {name200, 55, 200},
      {name200, 56, 199},
      {dir + name200, 62, dir.size() + 193},
      {dir + name255, 0, dir.size() + 255},
      {dir + name255, 30, dir.size() + 225},
      {accented, 30, 224},  // 225 would split the 113th character
      {accented, 31, 224},
      {name255, 300, 0},    // no room at all: the whole name goes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FittingNameLength(c.path.c_str(), c.path.size(), c.suffix), c.kept) << c.path.size() << "+" << c.suffix;
  }
  // Only the first `length` bytes count.
  EXPECT_EQ(FittingNameLength((dir + name255).c_str(), dir.size() + 10, 30), dir.size() + 10);
}

TEST_F(PathsTest, MakeDirectoryTreeCreatesEveryMissingLevel) {
  const struct {
    std::string path;
    std::string made;  // the deepest directory, relative to the temp dir
  } cases[] = {
      {"a/b/c/", "a/b/c"},        // relative, trailing separator
      {"d\\e/f", "d\\e/f"},       // a backslash belongs to the name
      {"a/b/g", "a/b/g"},         // part of the tree already there
      {"h//i", "h/i"},            // doubled separator
      {dir_ / "j/k", "j/k"},      // absolute
  };
  // The cases share one directory and depend on their order: "a/b/g" finds the a/b that the first
  // case made.
  for (const auto& c : cases) {
    EXPECT_EQ(MakeDirectoryTree(c.path.c_str()), 0) << c.path;
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / c.made)) << c.path;
  }
}

TEST_F(PathsTest, MakeDirectoryTreeSucceedsOnAnyExistingPath) {
  dir_.Write("plain", "x");
  // Success means only that the path exists. A plain file is accepted and left as it is, so a
  // caller that needs a directory has to ask IsDirectory as well.
  EXPECT_EQ(MakeDirectoryTree("plain"), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "plain"));
  EXPECT_EQ(MakeDirectoryTree("/"), 0);
  EXPECT_EQ(MakeDirectoryTree("."), 0);
}

TEST_F(PathsTest, MakeDirectoryTreeFailures) {
  dir_.Write("plain", "x");
  EXPECT_EQ(MakeDirectoryTree(nullptr), 1);
  EXPECT_EQ(MakeDirectoryTree(""), 1);
  // One character more than the longest path accepted, which is tried at the end of this test.
  EXPECT_EQ(MakeDirectoryTree(std::string(1024, 'a').c_str()), 1);
  // Unlike "plain" alone, which succeeds because it exists, a path that leads through the file
  // cannot be made.
  EXPECT_EQ(MakeDirectoryTree("plain/below/deeper"), 1);  // a file in the way
  EXPECT_FALSE(PathExists(dir_ / "plain/below"));

  // 1023 characters is still allowed.
  std::string longest = "x/" + std::string(200, 'y') + "/";
  while (longest.size() + 201 < 1023) longest += std::string(200, 'z') + "/";
  longest += std::string(1023 - longest.size(), 'w');
  ASSERT_EQ(longest.size(), 1023u);
  EXPECT_EQ(MakeDirectoryTree(longest.c_str()), 0);
  EXPECT_TRUE(IsDirectory(longest.c_str()));
}

TEST_F(PathsTest, RemoveFile) {
  dir_.Write("f", "x");
  dir_.MakeDir("d");
  EXPECT_NE(RemoveFile("missing"), 0);
  EXPECT_NE(RemoveFile(nullptr), 0);
  // The call fails for a directory even when it is empty, as "d" is here.
  EXPECT_NE(RemoveFile("d"), 0);  // directories are not removed
  EXPECT_TRUE(IsDirectory("d"));
  EXPECT_EQ(RemoveFile("f"), 0);
  EXPECT_FALSE(PathExists(dir_ / "f"));
}

TEST_F(PathsTest, ChangeAndQueryTheWorkingDirectory) {
  dir_.MakeDir("a/b");
  const std::string start = Cwd();
  EXPECT_EQ(ChangeDirectory("missing"), 1);
  // A failed change leaves the process where it was.
  EXPECT_EQ(Cwd(), start);
  EXPECT_EQ(ChangeDirectory("a/b"), 0);
  EXPECT_EQ(Cwd(), start + "/a/b");

  char buffer[1024];
  // The filling makes the check of the last byte below mean something: it can be zero only if
  // CurrentDirectory wrote to the very end of the buffer, far behind the path.
  std::fill(std::begin(buffer), std::end(buffer), 'q');
  ASSERT_EQ(CurrentDirectory(buffer, sizeof(buffer)), 0);
  EXPECT_EQ(std::string(buffer), start + "/a/b");
  EXPECT_EQ(buffer[sizeof(buffer) - 1], '\0');

  // Too short for any absolute path that ends in /a/b, so the call has to fail.
  char tiny[4];
  EXPECT_EQ(CurrentDirectory(tiny, sizeof(tiny)), 1);
  EXPECT_EQ(CurrentDirectory(nullptr, 10), 1);
}

// Reads the listing to its end, so a listing can be passed here only once for its entries. Each
// name is copied into the map before the next read, and a name that is already there is reported
// as given twice.
std::map<std::string, bool> ListAll(DirectoryListing* listing) {
  std::map<std::string, bool> seen;
  while (const DirectoryEntry* e = ReadDirectory(listing)) {
    EXPECT_EQ(e->nameLength, std::string(e->name).size());
    EXPECT_TRUE(seen.emplace(e->name, e->isDirectory).second) << "twice: " << e->name;
  }
  return seen;
}

TEST_F(PathsTest, ListingGivesEveryEntryWithItsKind) {
  dir_.Write("top/.hidden", "h");
  dir_.Write("top/file.txt", "12345");
  dir_.MakeDir("top/sub");
  dir_.MakeDir("top/.hidden-dir");
  // The link's target is relative to the directory the link is in, so "sub" means top/sub, not the
  // file "sub" at the start point.
  ASSERT_EQ(::symlink("sub", (dir_ / "top/link-to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("file.txt", (dir_ / "top/link-to-file").c_str()), 0);
  // Same names at the start point, with the opposite kinds: a kind test
  // that looked in the wrong directory would give the wrong answers.
  dir_.MakeDir("file.txt");
  dir_.Write("sub", "");

  DirectoryListing* listing = OpenDirectory("top");  // relative start path
  ASSERT_NE(listing, nullptr);
  // Opening a listing moves the process into the listed directory. Relative names used after this
  // point would be looked up in top, which is why the tests build their other paths from dir_.
  EXPECT_EQ(Cwd(), dir_ / "top");
  const std::map<std::string, bool> expected = {
      {".", true},        {"..", true},          {".hidden", false},
      {"file.txt", false}, {"sub", true},        {".hidden-dir", true},
      {"link-to-dir", true}, {"link-to-file", false},
  };
  EXPECT_EQ(ListAll(listing), expected);
  EXPECT_EQ(ReadDirectory(listing), nullptr);  // stays at the end
  EXPECT_EQ(CloseDirectory(listing), 0);
}

TEST_F(PathsTest, ListingEntrySizeAndIdentity) {
  dir_.Write("d/f", std::string(300, 'x'));
  DirectoryListing* listing = OpenDirectory((dir_ / "d").c_str());
  ASSERT_NE(listing, nullptr);
  uint64_t device = 0, inode = 0;
  ASSERT_TRUE(ListingIdentity(listing, &device, &inode));
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "d").c_str(), &st), 0);
  EXPECT_EQ(device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(inode, static_cast<uint64_t>(st.st_ino));
  // Without this flag a listing that left out "f" would pass, since the size check in the loop
  // would not run.
  bool found = false;
  while (const DirectoryEntry* e = ReadDirectory(listing)) {
    if (std::string(e->name) == "f") {
      found = true;
      EXPECT_EQ(e->sizeLow, 300u);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(CloseDirectory(listing), 0);
}

TEST_F(PathsTest, ListingOfAnEmptyDirectoryHoldsOnlyDotEntries) {
  dir_.MakeDir("outer/empty");
  DirectoryListing* listing = OpenDirectory("outer/empty");
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(Cwd(), dir_ / "outer/empty");
  EXPECT_EQ(ListAll(listing), (std::map<std::string, bool>{{".", true}, {"..", true}}));
  EXPECT_EQ(CloseDirectory(listing), 0);
}

TEST_F(PathsTest, FailedListingLeavesTheWorkingDirectory) {
  dir_.Write("file", "x");
  dir_.MakeDir("locked");
  // Mode 0300 gives the owner write and search permission but not read. Changing into the
  // directory would work and listing it would not, so an OpenDirectory that moved first and failed
  // afterwards would be caught in the wrong directory.
  ASSERT_EQ(::chmod((dir_ / "locked").c_str(), 0300), 0);  // enterable, not listable
  const std::string start = Cwd();
  std::vector<std::string> refused = {"missing", "file", "missing/deeper"};
  if (::geteuid() != 0) refused.push_back("locked");  // root lists anything
  for (const std::string& path : refused) {
    EXPECT_EQ(OpenDirectory(path.c_str()), nullptr) << path;
    EXPECT_EQ(Cwd(), start) << path;
  }
  EXPECT_EQ(OpenDirectory(nullptr), nullptr);
  // A null listing is accepted by all three functions and answered as a failure or as the end of
  // the entries.
  EXPECT_EQ(CloseDirectory(nullptr), -1);
  EXPECT_EQ(ReadDirectory(nullptr), nullptr);
  EXPECT_FALSE(ListingIdentity(nullptr, nullptr, nullptr));
}

}  // namespace
