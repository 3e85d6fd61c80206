// TemporaryFile on real files: the name beside the target, exclusive
// owner-only creation, removal on every way out but a commit, the durable
// rename with and without replacing, and removal when the process is
// interrupted.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "DirectoryListing.h"
#include "ForkRun.h"
#include "TempDir.h"
#include "foundation/TemporaryFile.h"
#include "platform/InterruptCleanup.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;

namespace {

// Copies the text, so a path taken this way outlives a Commit, Keep or Discard, which empty the
// object's own.
std::string Str(const UString& s) { return std::string(s.Text(), s.Length()); }

// Reserves and creates a temporary file for `target` and writes `content`.
void Make(TemporaryFile& t, const std::string& target, const std::string& content) {
  // Reserve picks the name and Create makes the file, so the order is fixed. A failed ASSERT here
  // leaves Make but not the calling test, which goes on.
  ASSERT_EQ(t.Reserve(target.c_str(), "kalmor"), TemporaryFile::kDone);
  ASSERT_EQ(t.Create(), TemporaryFile::kDone);
  ASSERT_EQ(t.File().Write(content.data(), static_cast<uint32_t>(content.size()), 0), DiskFileB::kNoError);
}

TEST(TemporaryFile, OwnerOnlyFileBesideTheTargetUnderAFreshName) {
  TempDir dir;
  const std::string target = dir / "out.bin";
  // With no umask the mode is exactly what the file is created with.
  const mode_t mask = ::umask(0);
  TemporaryFile a;
  TemporaryFile b;
  Make(a, target, "a");
  // Both files have to be created before the mask is restored. The umask belongs to the whole
  // process, so it must not stay cleared for later tests.
  Make(b, target, "b");
  ::umask(mask);

  const std::string prefix = target + ".kalmor_";
  for (const TemporaryFile* t : {&a, &b}) {
    const std::string path = Str(t->Path());
    // The suffix is ".kalmor_", 16 lowercase hex digits and ".tmp"; for out.bin that makes a name
    // of 7 + 8 + 16 + 4 = 35 characters.
    ASSERT_EQ(path.size(), prefix.size() + 16 + 4) << path;
    EXPECT_EQ(path.substr(0, prefix.size()), prefix);
    EXPECT_EQ(path.substr(prefix.size(), 16).find_first_not_of("0123456789abcdef"), std::string::npos) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".tmp");
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link would not pass for a regular file.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  EXPECT_NE(Str(a.Path()), Str(b.Path()));
  EXPECT_FALSE(PathExists(target));
}

TEST(TemporaryFile, LongTargetNamesGetACutNameThatStillFitsAStagingName) {
  TempDir dir;
  // A name of 193 is below the cut and kept whole; 200 and 255 are cut to 195. The suffix takes 8
  // + 16 + 4 = 28, so the longest temporary name here is 223, and 236 with the 13 of
  // ".add-user.tmp", within the limit of 255.
  for (size_t length : {size_t{193}, size_t{200}, size_t{255}}) {
    const std::string name = std::string(length - 4, 'L') + ".kal";
    const std::string target = dir / name;
    TemporaryFile a;
    TemporaryFile b;
    Make(a, target, "a");
    Make(b, target, "b");
    EXPECT_NE(Str(a.Path()), Str(b.Path())) << length;
    const std::filesystem::path temp(Str(a.Path()));
    EXPECT_EQ(temp.parent_path().string(), dir.path()) << length;
    const std::string tempName = temp.filename().string();
    // Recognisably ours, and room left for a key slot rewrite's copy.
    EXPECT_LE(tempName.size() + std::string(".add-user.tmp").size(), 255u) << tempName;
    EXPECT_NE(tempName.find(".kalmor_"), std::string::npos) << tempName;
    const std::string kept = tempName.substr(0, tempName.find(".kalmor_"));
    EXPECT_EQ(name.substr(0, kept.size()), kept) << length;
    EXPECT_EQ(kept.size(), std::min(length, size_t{195})) << length;  // 255 less the suffix and the room
    // Without replacing, this works because the target is still free. b is not committed, so each
    // round leaves one file, the target.
    ASSERT_TRUE(a.Commit(false)) << length;
    EXPECT_EQ(ReadWholeFile(target), "a") << length;
  }
  // The other files of the loop are gone with their objects.
  EXPECT_EQ(FileNamesIn(dir.path()).size(), 3u);
}

TEST(TemporaryFile, ExclusiveCreationRefusesATakenNameAndFollowsNoLink) {
  TempDir dir;
  const std::string target = dir / "out.bin";
  {
    TemporaryFile t;
    ASSERT_EQ(t.Reserve(target.c_str(), "kalmor"), TemporaryFile::kDone);
    // Another writer takes the name between Reserve and Create. Write is given a name inside the
    // directory, hence filename().
    const std::string taken = dir.Write(std::filesystem::path(Str(t.Path())).filename().string(), "keep me");
    EXPECT_EQ(t.Create(), TemporaryFile::kNotCreated);
    // The failed Create also gives up the claim from Reserve. Otherwise the destructor would
    // delete the other writer's file, as it does for a name that is just reserved.
    EXPECT_FALSE(t.Held());
    EXPECT_EQ(Str(t.Path()), taken);  // named for the message
  }
  {
    TemporaryFile t;
    ASSERT_EQ(t.Reserve(target.c_str(), "kalmor"), TemporaryFile::kDone);
    // A dangling link: a creation that followed it would make "nowhere" instead of failing.
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), t.Path().Text()), 0);
    EXPECT_EQ(t.Create(), TemporaryFile::kNotCreated);
  }
  // Neither the file nor the link, which are not the temporary file's, was
  // removed, and nothing was created through the link.
  std::set<std::string> names = FileNamesIn(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_FALSE(PathExists(dir / "nowhere"));
  for (const std::string& name : names) {
    struct stat st;
    ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(ReadWholeFile(dir / name), "keep me");
    } else {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
  }
}

TEST(TemporaryFile, RemovedOnEveryWayOutButACommit) {
  TempDir dir;
  const std::string target = dir / "out.bin";
  {
    TemporaryFile t;
    Make(t, target, "data");
    ASSERT_TRUE(PathExists(Str(t.Path())));
  }
  EXPECT_TRUE(FileNamesIn(dir.path()).empty()) << "destructor";
  {
    TemporaryFile t;
    Make(t, target, "data");
    t.Discard();
    EXPECT_TRUE(FileNamesIn(dir.path()).empty()) << "Discard";
    EXPECT_TRUE(t.Path().IsEmpty());
    t.Discard();  // again, harmless
  }
  {
    // A reserved name is removed with whatever another writer put there.
    TemporaryFile t;
    // With no Create in between, the reserved name itself is what the object cleans up, so the
    // file written below under that name goes with it.
    ASSERT_EQ(t.Reserve(target.c_str(), "kalshift"), TemporaryFile::kDone);
    EXPECT_TRUE(FileNamesIn(dir.path()).empty()) << "Reserve creates nothing";
    dir.Write(std::filesystem::path(Str(t.Path())).filename().string(), "renamed here");
    ASSERT_EQ(FileNamesIn(dir.path()).size(), 1u);
  }
  EXPECT_TRUE(FileNamesIn(dir.path()).empty()) << "reserved name";
  {
    // A second Reserve gives up the first file.
    TemporaryFile t;
    Make(t, target, "first");
    const std::string first = Str(t.Path());
    // Reserve on an object that holds a file removes that file, so the directory is left with the
    // second alone.
    Make(t, target, "second");
    EXPECT_FALSE(PathExists(first));
    EXPECT_EQ(FileNamesIn(dir.path()).size(), 1u);
  }
  EXPECT_TRUE(FileNamesIn(dir.path()).empty());
}

TEST(TemporaryFile, CommitWithoutReplaceKeepsAnExistingTargetAndBothFiles) {
  TempDir dir;
  const std::string target = dir.Write("out.bin", "old data");
  {
    TemporaryFile t;
    Make(t, target, "new data");
    const std::string temp = Str(t.Path());
    // The refusal leaves the object holding its file; the end of the block then removes it, and
    // the target stands alone.
    EXPECT_EQ(t.Commit(false), 0);
    EXPECT_EQ(t.LastCommitFailure(), TemporaryFile::kTargetExists);
    EXPECT_TRUE(t.Held());
    EXPECT_EQ(Str(t.Path()), temp);  // named for the message
    EXPECT_EQ(ReadWholeFile(target), "old data");
    EXPECT_EQ(ReadWholeFile(temp), "new data");
  }
  EXPECT_EQ(FileNamesIn(dir.path()), std::set<std::string>{"out.bin"});
  EXPECT_EQ(ReadWholeFile(target), "old data");
}

TEST(TemporaryFile, CommitMovesTheFileToItsTargetAndLeavesItThere) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing" : "to a free name");
    TempDir dir;
    const std::string target = dir / "out.bin";
    // The old content is longer than "new data", so bytes left from writing over it in place would
    // show in the comparison.
    if (existing) dir.Write("out.bin", "old data, longer than the new");
    std::string temp;
    {
      TemporaryFile t;
      Make(t, target, "new data");
      // Must be read before Commit, which empties the path on success.
      temp = Str(t.Path());
      ASSERT_EQ(t.Commit(true), 1);
      EXPECT_FALSE(t.Held());
      EXPECT_TRUE(t.Path().IsEmpty());
      // Something new under the old temporary name is not the file's.
      dir.Write(std::filesystem::path(temp).filename().string(), "someone else's");
      t.Discard();
    }
    EXPECT_EQ(ReadWholeFile(target), "new data");
    EXPECT_EQ(ReadWholeFile(temp), "someone else's");
    EXPECT_EQ(FileNamesIn(dir.path()).size(), 2u);
  }
}

TEST(TemporaryFile, CommitNeedsAFile) {
  TempDir dir;
  TemporaryFile t;
  // An object without a name refuses both Create and Commit, and the failed Reserves leave it
  // usable for the later one.
  EXPECT_EQ(t.Create(), TemporaryFile::kNotCreated);  // nothing reserved
  EXPECT_EQ(t.Commit(true), 0);
  EXPECT_EQ(t.Reserve(nullptr, "kalmor"), TemporaryFile::kNotCreated);
  EXPECT_EQ(t.Reserve("", "kalmor"), TemporaryFile::kNotCreated);
  // A reserved name that nothing filled cannot be moved.
  const std::string target = dir / "out.bin";
  ASSERT_EQ(t.Reserve(target.c_str(), "kalshift"), TemporaryFile::kDone);
  EXPECT_EQ(t.Commit(true), 0);
  EXPECT_FALSE(PathExists(target));
}

TEST(TemporaryFile, InterruptionRemovesTheFiles) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    const std::string target = dir.Write("out.bin", "old data");
    // The signal ends the process that raises it, so it is raised in a child; the parent keeps the
    // directory and checks what is left.
    const ForkResult r = ForkRun([&](ChildChecks& c) {
      InstallInterruptCleanup();
      TemporaryFile created;
      if (!c.Equal(created.Reserve(target.c_str(), "kalmor"), TemporaryFile::kDone, "Reserve") ||
          !c.Equal(created.Create(), TemporaryFile::kDone, "Create")) {
        return;
      }
      // One file is made by Create and the other written under a reserved name, so the cleanup is
      // tried on both kinds of claim.
      TemporaryFile filled;
      if (!c.Equal(filled.Reserve(target.c_str(), "kalshift"), TemporaryFile::kDone, "Reserve")) return;
      dir.Write(std::filesystem::path(Str(filled.Path())).filename().string(), "renamed here");
      // The three are out.bin and the two temporary files. Without this check, their absence
      // afterwards could mean that they were never there.
      if (!c.Check(FileNamesIn(dir.path()).size() == 3, "both files stand")) return;
      ::raise(signal);
      c.Check(false, "still running after the signal");
    });
    // The expected status is 128 plus the signal number, so 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(r.status, 128 + signal) << r.report;
    EXPECT_EQ(FileNamesIn(dir.path()), std::set<std::string>{"out.bin"});
    EXPECT_EQ(ReadWholeFile(target), "old data");
  }
}

TEST(TemporaryFile, AnExactNameIsOnlyRemovedOnceThisObjectMadeTheFile) {
  TempDir dir;
  const std::string target = dir.Write("out.bin", "old data");
  const std::string exact = dir / "out.bin.add-user.tmp";
  {
    // What stands under the name before Create belongs to someone else.
    TemporaryFile t;
    dir.Write("out.bin.add-user.tmp", "left over");
    // Unlike Reserve, ReserveExact takes a given name and claims nothing there until Create
    // succeeds, so Discard leaves the older file alone.
    ASSERT_EQ(t.ReserveExact(exact.c_str(), target.c_str()), TemporaryFile::kDone);
    EXPECT_EQ(Str(t.Path()), exact);
    t.Discard();
    EXPECT_EQ(ReadWholeFile(exact), "left over");
    // Discard dropped the name, so it is reserved again for Create, which refuses because the file
    // exists.
    ASSERT_EQ(t.ReserveExact(exact.c_str(), target.c_str()), TemporaryFile::kDone);
    EXPECT_EQ(t.Create(), TemporaryFile::kNotCreated);
    EXPECT_FALSE(t.Held());
  }
  EXPECT_EQ(ReadWholeFile(exact), "left over");
  // The name has to be free for the Create calls that follow.
  ASSERT_TRUE(std::filesystem::remove(exact));
  {
    // Once made here, it goes with the object, and with an interruption.
    TemporaryFile t;
    ASSERT_EQ(t.ReserveExact(exact.c_str(), target.c_str()), TemporaryFile::kDone);
    ASSERT_EQ(t.Create(), TemporaryFile::kDone);
    EXPECT_TRUE(PathExists(exact));
  }
  EXPECT_EQ(FileNamesIn(dir.path()), std::set<std::string>{"out.bin"});
  // The object is still alive when the signal arrives, so the removal has to come from the
  // interrupt cleanup and not from the destructor.
  const ForkResult r = ForkRun([&](ChildChecks& c) {
    InstallInterruptCleanup();
    TemporaryFile t;
    if (!c.Equal(t.ReserveExact(exact.c_str(), target.c_str()), TemporaryFile::kDone, "ReserveExact") ||
        !c.Equal(t.Create(), TemporaryFile::kDone, "Create")) {
      return;
    }
    ::raise(SIGTERM);
  });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.report;
  EXPECT_EQ(FileNamesIn(dir.path()), std::set<std::string>{"out.bin"});
  // Commit moves it to its target like any other.
  {
    TemporaryFile t;
    ASSERT_EQ(t.ReserveExact(exact.c_str(), target.c_str()), TemporaryFile::kDone);
    ASSERT_EQ(t.Create(), TemporaryFile::kDone);
    ASSERT_EQ(t.File().Write("new", 3, 0), DiskFileB::kNoError);
    // The target still holds "old data", so the move has to be allowed to replace it.
    ASSERT_EQ(t.Commit(true), 1);
  }
  EXPECT_EQ(ReadWholeFile(target), "new");
}

TEST(TemporaryFile, KeepLeavesTheFileWhereItStands) {
  TempDir dir;
  const std::string target = dir / "out.bin";
  std::string path;
  {
    TemporaryFile t;
    Make(t, target, "kept");
    // Read before Keep, which empties the path.
    path = Str(t.Path());
    t.Keep();
    EXPECT_FALSE(t.Held());
    EXPECT_TRUE(t.Path().IsEmpty());
  }
  EXPECT_EQ(ReadWholeFile(path), "kept");
  // Nor does an interruption afterwards remove it.
  const ForkResult r = ForkRun([&](ChildChecks& c) {
    InstallInterruptCleanup();
    TemporaryFile t;
    if (!c.Equal(t.Reserve(target.c_str(), "kalmor"), TemporaryFile::kDone, "Reserve") ||
        !c.Equal(t.Create(), TemporaryFile::kDone, "Create")) {
      return;
    }
    // Keep also withdraws the file from the interrupt cleanup; without it the signal would remove
    // the file, as in InterruptionRemovesTheFiles.
    t.Keep();
    ::raise(SIGTERM);
  });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.report;
  // The two are the file kept above and the one kept in the child; the target itself was never
  // created.
  EXPECT_EQ(FileNamesIn(dir.path()).size(), 2u);
}

}  // namespace
