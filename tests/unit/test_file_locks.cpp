// The locks and the pinned path that keep two runs over one tree apart, on
// real files: a temporary file stays locked from its creation through every
// name it passes until it reaches its final name or is removed; a pinned
// path is read through the descriptor it was pinned to; and the names of
// temporary files are told from other names by their ending.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "TempDir.h"
#include "foundation/DiskFileB.h"
#include "foundation/TemporaryFile.h"
#include "foundation/TemporaryFileLocks.h"
#include "foundation/TemporaryFileName.h"
#include "platform/FileLock.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;

namespace {

std::string Str(const UString& s) { return std::string(s.Text(), s.Length()); }

// What another process would find: whether the file under `path` can be
// locked (a separate open, so even this process's own locks exclude it).
FileLock::Result Probe(const std::string& path) {
  FileLock probe;
  return probe.Open(path.c_str(), true);
}

TEST(TemporaryFileName, OnlyOurEndingsCount) {
  const std::string digits = "0123456789abcdef";
  struct Case {
    std::string path;
    bool ours;
  };
  const Case cases[] = {
      {"f.kal.kalshift_" + digits + ".tmp", true},
      {"dir/sub/f.kal.kalmor_" + digits + ".tmp", true},
      {"f.kal.kalshift_" + digits + ".tmp.kalmor_fedcba9876543210.tmp", true},
      {"f.kal.kalshift_" + digits + ".tmp.add-user.tmp", true},
      // A shortened base: only the ending counts.
      {"x.kalshift_" + digits + ".tmp", true},
      {"f.kal", false},
      {"f.kal.kalshift_" + digits.substr(1) + ".tmp", false},  // 15 digits
      {"f.kal.kalshift_0123456789ABCDEF.tmp", false},          // upper case
      {"f.kal.kalshift_" + digits + ".tmp.bak", false},        // something after it
      {"f.kal.other_" + digits + ".tmp", false},               // another tag
      {"f.kal.xkalmor_" + digits + ".tmp", false},             // the tag does not follow a dot
      {".kalmor_" + digits + ".tmp", false},                   // nothing before the tag
      {"f.kal.kalshift_" + digits + ".tmp/inside", false},     // a directory of that name
      {"f.kal.add-user.tmp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTemporaryFileName(c.path.c_str()), c.ours) << c.path;
}

// The file a temporary name was made for: every temporary ending taken off
// the last component, the directory kept; nothing for another name.
TEST(TemporaryFileName, TargetIsTheNameWithoutItsTemporaryEndings) {
  const std::string digits = "0123456789abcdef";
  const std::string other = "fedcba9876543210";
  const std::pair<std::string, std::string> cases[] = {
      {"f.kal.kalshift_" + digits + ".tmp", "f.kal"},
      {"dir/sub/f.kal.kalshift_" + digits + ".tmp.kalmor_" + other + ".tmp", "dir/sub/f.kal"},
      {"f.kal.kalshift_" + digits + ".tmp.add-user.tmp", "f.kal"},
      {"notes.kalmor_" + digits + ".tmp", "notes"},
      {"a.kalmor_" + digits + ".tmp.kalshift_" + other + ".tmp", "a"},
      // Only endings come off: a tag in the middle of a name stays.
      {"x.kalshift_" + digits + ".tmp.kal.kalmor_" + other + ".tmp", "x.kalshift_" + digits + ".tmp.kal"},
      {"f.kal", ""},
      {"f.kal.add-user.tmp", ""},
      {".kalmor_" + digits + ".tmp", ""},
  };
  for (const auto& [path, target] : cases) {
    UString out("left from before");
    EXPECT_EQ(TemporaryFileTarget(path.c_str(), out), !target.empty()) << path;
    EXPECT_EQ(Str(out), target) << path;
  }
}

// A writer's file moved to the name of the file being checked, replaced
// there by a checked copy (renamed by its caller, then kept), and finally
// moved to the target: some lock holds whatever stands under a temporary
// name at every step, and none is left on the target.
TEST(TemporaryFileLocks, LockFollowsTheFileUntilItReachesItsTarget) {
  TempDir dir;
  const std::string target = dir / "f.kal";
  TemporaryFile checked;
  ASSERT_EQ(checked.Reserve(target.c_str(), "kalshift"), TemporaryFile::kDone);
  const std::string checkedPath = Str(checked.Path());

  {
    TemporaryFile writer;
    ASSERT_EQ(writer.Reserve(checkedPath.c_str(), "kalmor"), TemporaryFile::kDone);
    ASSERT_EQ(writer.Create(), TemporaryFile::kDone);
    EXPECT_EQ(Probe(Str(writer.Path())), FileLock::kBusy);
    ASSERT_EQ(writer.Commit(false), 1);
  }  // the writer is gone; its lock is not
  EXPECT_EQ(Probe(checkedPath), FileLock::kBusy);

  {
    const std::string copyPath = checkedPath + ".add-user.tmp";
    TemporaryFile copy;
    ASSERT_EQ(copy.ReserveExact(copyPath.c_str(), checkedPath.c_str()), TemporaryFile::kDone);
    ASSERT_EQ(copy.Create(), TemporaryFile::kDone);
    ASSERT_EQ(copy.File().Close(), DiskFileB::kNoError);
    EXPECT_EQ(Probe(copyPath), FileLock::kBusy);
    ASSERT_EQ(std::rename(copyPath.c_str(), checkedPath.c_str()), 0);
    copy.Keep();
  }
  EXPECT_EQ(Probe(checkedPath), FileLock::kBusy);

  ASSERT_EQ(checked.Commit(true), 1);
  EXPECT_FALSE(std::filesystem::exists(checkedPath));
  EXPECT_EQ(Probe(target), FileLock::kLocked);
}

// Where an open file cannot be replaced, the locks on the file under a
// temporary name are let go just before a checked copy replaces it: that
// file is then free, the name still takes the copy's lock, and the target
// ends up with none.
TEST(TemporaryFileLocks, ReleasedLocksFreeTheFileButTheNameTakesTheNextLock) {
  TempDir dir;
  const std::string target = dir / "f.kal";
  TemporaryFile checked;
  ASSERT_EQ(checked.Reserve(target.c_str(), "kalshift"), TemporaryFile::kDone);
  const std::string checkedPath = Str(checked.Path());
  {
    TemporaryFile writer;
    ASSERT_EQ(writer.Reserve(checkedPath.c_str(), "kalmor"), TemporaryFile::kDone);
    ASSERT_EQ(writer.Create(), TemporaryFile::kDone);
    ASSERT_EQ(writer.Commit(false), 1);
  }
  ASSERT_EQ(Probe(checkedPath), FileLock::kBusy);

  TemporaryFileLocks::Release(checked.Path());
  EXPECT_EQ(Probe(checkedPath), FileLock::kLocked);

  {
    const std::string copyPath = checkedPath + ".add-user.tmp";
    TemporaryFile copy;
    ASSERT_EQ(copy.ReserveExact(copyPath.c_str(), checkedPath.c_str()), TemporaryFile::kDone);
    ASSERT_EQ(copy.Create(), TemporaryFile::kDone);
    ASSERT_EQ(copy.File().Close(), DiskFileB::kNoError);
    ASSERT_EQ(std::rename(copyPath.c_str(), checkedPath.c_str()), 0);
    copy.Keep();
  }
  EXPECT_EQ(Probe(checkedPath), FileLock::kBusy);

  ASSERT_EQ(checked.Commit(true), 1);
  EXPECT_EQ(Probe(target), FileLock::kLocked);
}

TEST(TemporaryFileLocks, ARemovedFileLeavesNoLockBehind) {
  TempDir dir;
  TemporaryFile t;
  ASSERT_EQ(t.Reserve((dir / "out").c_str(), "kalshift"), TemporaryFile::kDone);
  ASSERT_EQ(t.Create(), TemporaryFile::kDone);
  const std::string path = Str(t.Path());
  // Another open of the same file keeps it after the removal.
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  t.Discard();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

}  // namespace
