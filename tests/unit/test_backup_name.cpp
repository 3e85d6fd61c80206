// Backup names, the checked backup copy and the durable rename, on real
// files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DirectoryListing.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestCommon.h"
#include "v2/SafeReplace.h"

using namespace kalshift::v2;
using kalshift::foundation::UString;

namespace {

// Formats a time in the local time zone as YYYYMMDD-HHMMSS, 15 characters. The tests build the
// names they expect with it, so they hold only while BackupName stamps in local time too.
std::string LocalStamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Only a dot that starts the file name is exempt, so .config.bak still yields .bak, and a dot at
// the very end yields a lone dot.
TEST(BackupExtension, FromTheLastDotOfTheFileNameOnly) {
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"report.txt", ".txt"}, {"dir/archive.tar.gz", ".gz"}, {"noextension", ""},
      {"dir.d/file", ""},   // the dot belongs to a directory
      {"dir.d\\file", ""},  // a backslash separates too
      {".profile", ""},     // a leading dot is no extension
      {"home/.profile", ""},  {"home/.config.bak", ".bak"},  {"name.", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(StdString(BackupExtension(c.path)), c.extension) << c.path;
}

TEST(BackupName, StampBeforeTheExtensionAndNumbersForTheSameSecond) {
  TempDir dir;
  const struct {
    std::string file;
    std::string extension;
  } cases[] = {
      {"report.txt", ".txt"},
      {"noextension", ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.file;
    // The path without its extension, because the stamp goes between the two: report.txt turns
    // into report.backup-, the stamp, then .txt.
    const std::string stem = path.substr(0, path.size() - c.extension.size());
    // Three backups in one second; tried again should the clock pass a
    // second boundary in between.
    bool sameSecond = false;
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
      const std::time_t before = std::time(nullptr);
      std::vector<std::string> names;
      for (int i = 0; i < 3; ++i) {
        names.push_back(StdString(BackupName(path.c_str(), "backup", c.extension.c_str())));
        // The file must exist before the next call, since BackupName moves on to a number only
        // when the plain name is taken. Without it all three names would be equal.
        dir.Write(std::filesystem::path(names.back()).filename().string(), "x");
      }
      const std::time_t after = std::time(nullptr);
      // Removed before a retry as well: the next attempt may start in the second in which this one
      // ended, and leftovers would shift its numbers.
      for (const auto& n : names) std::filesystem::remove(n);
      // With equal times the whole loop ran within one second, so the stamp of before is the one
      // in all three names.
      if (before != after) continue;
      sameSecond = true;
      const std::string base = stem + ".backup-" + LocalStamp(before);
      EXPECT_EQ(names[0], base + c.extension);
      // Numbering starts at 2, as the name without a number counts as the first.
      EXPECT_EQ(names[1], base + "-2" + c.extension);
      EXPECT_EQ(names[2], base + "-3" + c.extension);
    }
    EXPECT_TRUE(sameSecond);
  }
}

// The sums behind the cases: the tag .backup- takes 8 bytes and the stamp 15, together 23. With
// 224 bytes kept and .kal that makes 251, which leaves 4 of the 255 bytes of a file name for -999.
// The 196-byte stem fits uncut, and in the last case 228 + 23 is 251 again.
TEST(BackupName, LongNamesAreCutBeforeTheTagAndTheBackupCanBeMade) {
  TempDir dir;
  const struct {
    std::string file;
    std::string extension;
    std::string kept;  // what the backup name starts with
    std::string ends;  // what it ends with
  } cases[] = {
      {std::string(196, 'a') + ".kal", ".kal", std::string(196, 'a'), ".kal"},
      {std::string(251, 'b') + ".kal", ".kal", std::string(224, 'b'), ".kal"},
      // An extension with no room left beside the tag is cut with the rest.
      {"c." + std::string(253, 'e'), "." + std::string(253, 'e'), "c." + std::string(226, 'e'), ""},
  };
  const std::string source = dir.Write("source", "content");
  for (const auto& c : cases) {
    const std::string name =
        std::filesystem::path(StdString(BackupName((dir / c.file).c_str(), "backup", c.extension.c_str())))
            .filename()
            .string();
    EXPECT_LE(name.size() + 4, 255u) << name;  // room for a number up to 999
    // The 8 added is the length of .backup-, so this checks both where the cut falls and that the
    // tag follows it directly.
    EXPECT_EQ(name.substr(0, c.kept.size() + 8), c.kept + ".backup-") << name;
    EXPECT_EQ(name.substr(name.size() - c.ends.size()), c.ends) << name;
    UString error;
    // Making the copy proves that the file system takes the name.
    EXPECT_EQ(CopyAndCompare(source.c_str(), (dir / name).c_str(), error), 0) << StdString(error);
  }
}

// Takes the plain name and the numbers 2 to 999, 999 files in all, so that no free name is left
// for this second. BackupName then returns the last one rather than an error, and refusing it is
// left to the creation of the copy.
TEST(BackupName, NumberNineHundredNinetyNineIsTheLastTried) {
  TempDir dir;
  const std::string path = dir / "r.txt";
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const std::string base = dir / ("r.backup-" + LocalStamp(before));
    dir.Write(std::filesystem::path(base + ".txt").filename().string(), "x");
    for (int n = 2; n <= 999; ++n) {
      dir.Write(std::filesystem::path(base + "-" + std::to_string(n) + ".txt").filename().string(), "x");
    }
    const std::string name = StdString(BackupName(path.c_str(), "backup", ".txt"));
    // If the second has passed, the name may carry a stamp for which no files were made. The next
    // attempt uses a later stamp, so the files of this one do not disturb it.
    if (std::time(nullptr) != before) continue;
    EXPECT_EQ(name, base + "-999.txt");  // taken, so that its creation fails
    return;
  }
  FAIL() << "the clock never stayed within one second";
}

TEST(CopyAndCompare, MakesAnOwnerOnlyCopyOfEveryByte) {
  TempDir dir;
  // 196625 bytes: the 17 beyond a multiple of 65536 make a copy in power-of-two blocks end with a
  // short one.
  const std::string content = Pattern(3 * 65536 + 17, 4);
  const std::string source = dir.Write("source.bin", content);
  const std::string target = dir / "backup.bin";
  UString error;
  ASSERT_EQ(CopyAndCompare(source.c_str(), target.c_str(), error), 0) << StdString(error);
  EXPECT_EQ(ReadWholeFile(target), content);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask 0077 covers every permission bit of group and others.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // An empty file too.
  const std::string empty = dir.Write("empty", "");
  ASSERT_EQ(CopyAndCompare(empty.c_str(), (dir / "empty.bak").c_str(), error), 0) << StdString(error);
  EXPECT_EQ(ReadWholeFile(dir / "empty.bak"), "");
}

TEST(CopyAndCompare, RefusesAnExistingTargetAndAMissingSource) {
  TempDir dir;
  const std::string source = dir.Write("source.bin", "data");
  const std::string taken = dir.Write("taken.bin", "keep me");
  UString error;
  EXPECT_EQ(CopyAndCompare(source.c_str(), taken.c_str(), error), -1);
  EXPECT_EQ(StdString(error), "Cannot create the backup " + taken);
  EXPECT_EQ(ReadWholeFile(taken), "keep me");

  const std::string missing = dir / "missing.bin";
  EXPECT_EQ(CopyAndCompare(missing.c_str(), (dir / "new.bin").c_str(), error), -1);
  EXPECT_EQ(StdString(error), "Cannot read " + missing);
  // The full listing shows that the failed copy left no new.bin behind.
  EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"source.bin", "taken.bin"}));
}

TEST(DurableRename, ReplacesTheTargetOrSaysWhyNot) {
  TempDir dir;
  const std::string from = dir.Write("new", "new content");
  const std::string to = dir.Write("old", "old content");
  UString error;
  ASSERT_EQ(DurableRename(from.c_str(), to.c_str(), error), 0) << StdString(error);
  EXPECT_EQ(ReadWholeFile(to), "new content");
  EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"old"}));

  // The first rename has moved the source away, so this call fails at the flush, which comes
  // before the rename, and the target keeps its content.
  EXPECT_EQ(DurableRename(from.c_str(), to.c_str(), error), -1);
  EXPECT_EQ(StdString(error), "Cannot flush " + from + " to disk");
  EXPECT_EQ(ReadWholeFile(to), "new content");

  // Into a directory that does not exist: flushed, but not renamed.
  const std::string again = dir.Write("again", "again");
  const std::string nowhere = dir / "no/such/place";
  EXPECT_EQ(DurableRename(again.c_str(), nowhere.c_str(), error), -1);
  EXPECT_EQ(StdString(error), "Cannot rename " + again + " to " + nowhere);
  // A failed rename leaves the source in place under its old name.
  EXPECT_EQ(ReadWholeFile(again), "again");
}

}  // namespace
