// The platform's file calls on paths of the system's limit (PATH_MAX) or
// longer whose directory is within it, as the temporary files beside a
// file at the longest path have: every call acts on the file such a path
// names, links on the way and at the end count as in a short path, and a
// failure gives the system's reason for it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>

#include "TempDir.h"
#include "platform/FileAccess.h"
#include "platform/FileIdentity.h"
#include "platform/FileKind.h"
#include "platform/FileLock.h"
#include "platform/FileOwnership.h"
#include "platform/Files.h"
#include "platform/PlatformFileProbe.h"
#include "platform/PlatformReadFileHead.h"
#include "platform/PathOperations.h"

using namespace kalshift::platform;

namespace {

// Names so long that a path through the deep directory below is over the
// limit with any of them.
const std::string kFile(200, 'f');
const std::string kOther(200, 'o');
const std::string kDangling(200, 'g');
const std::string kToFile(200, 't');

class LongPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory of 3990 bytes: every name above takes a path over the
    // limit.
    deep_ = dir_.path() + "/in";
    while (deep_.size() + 201 < 3990) deep_ += "/" + std::string(200, 'd');
    deep_ += "/" + std::string(3990 - deep_.size() - 1, 'd');
    std::filesystem::create_directories(deep_);
    fd_ = ::open(deep_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }

  // What a whole-path call cannot do in the test: see the deep directory's
  // entries.
  bool Exists(const std::string& name) const {
    struct stat st;
    return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  std::string In(const std::string& name) const {
    const std::string path = deep_ + "/" + name;
    EXPECT_GE(path.size(), size_t{PATH_MAX});
    return path;
  }
  std::string Create(const std::string& name, const std::string& bytes) const {
    const std::string path = In(name);
    const int fd = PlatformCreateExclusive(path.c_str(), 0600);
    EXPECT_GE(fd, 0) << PlatformLastError();
    EXPECT_EQ(PlatformWriteAt(fd, bytes.data(), bytes.size(), 0), bytes.size());
    EXPECT_EQ(PlatformCloseFile(fd), 0);
    return path;
  }

  TempDir dir_;
  std::string deep_;
  int fd_ = -1;
};

TEST_F(LongPathsTest, EveryFileCallActsOnTheFileSuchAPathNames) {
  const std::string file = Create(kFile, "content");
  EXPECT_TRUE(Exists(kFile));
  EXPECT_EQ(PlatformCreateExclusive(file.c_str(), 0600), kPlatformNoFile);
  EXPECT_EQ(PlatformLastError(), EEXIST);

  const int fd = PlatformOpenFile(file.c_str(), false);
  ASSERT_GE(fd, 0);
  char read[7] = {};
  EXPECT_EQ(PlatformReadAt(fd, read, sizeof read, 0), sizeof read);
  EXPECT_EQ(std::string(read, sizeof read), "content");
  EXPECT_EQ(PlatformCloseFile(fd), 0);
  EXPECT_EQ(PlatformReadFileHead(file.c_str(), read, 3), 3);
  EXPECT_TRUE(PlatformCanOpenForReading(file.c_str()));
  EXPECT_EQ(PlatformSyncFile(file.c_str()), 0);

  FileIdentity identity;
  ASSERT_EQ(PlatformFileIdentity(file.c_str(), identity), 0);
  struct stat st;
  ASSERT_EQ(::fstatat(fd_, kFile.c_str(), &st, 0), 0);
  EXPECT_EQ(identity.node, st.st_ino);
  EXPECT_EQ(identity.size, 7);
  EXPECT_EQ(PlatformQueryPath(file.c_str()), PlatformPathKind::Other);
  EXPECT_TRUE(PlatformNameTaken(file.c_str()));

  FileLock lock;
  EXPECT_EQ(lock.Open(file.c_str(), true), FileLock::kLocked);
  EXPECT_TRUE(lock.IsNamedBy(file.c_str()));
  lock.Release();

  // Owner, permission bits and access list go from one such path to
  // another.
  const std::string other = Create(kOther, "x");
  ASSERT_EQ(::fchmodat(fd_, kFile.c_str(), 0640, 0), 0);
  FileOwnership ownership;
  ASSERT_EQ(PlatformGetOwnership(file.c_str(), &ownership), 0);
  EXPECT_EQ(ownership.mode, 0640u);
  EXPECT_EQ(PlatformApplyOwnership(other.c_str(), ownership), 0);
  ASSERT_EQ(::fstatat(fd_, kOther.c_str(), &st, 0), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::fchmodat(fd_, kOther.c_str(), 0600, 0), 0);
  AccessCopyStep step = AccessCopyStep::kNone;
  EXPECT_EQ(PlatformCopyAccess(file.c_str(), other.c_str(), &step), 0);
  ASSERT_EQ(::fstatat(fd_, kOther.c_str(), &st, 0), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The looks of a dry run open the old file by such a path too, and find
  // nothing that a new file beside it could not take.
  step = AccessCopyStep::kOpen;
  EXPECT_EQ(PlatformProbeAccessCopy(file.c_str(), deep_.c_str(), &step), 0);
  EXPECT_EQ(step, AccessCopyStep::kNone);
  EXPECT_EQ(PlatformProbeOwnership(deep_.c_str(), ownership), 0);

  // Renames: without replacing (refused over a file), with it, by link.
  EXPECT_EQ(PlatformRename(other.c_str(), file.c_str(), false, true), EEXIST);
  const std::string moved = In(kToFile);
  EXPECT_EQ(PlatformRename(other.c_str(), moved.c_str(), false, true), 0);
  EXPECT_FALSE(Exists(kOther));
  EXPECT_EQ(PlatformRenameByLink(moved.c_str(), file.c_str()), EEXIST);
  EXPECT_EQ(PlatformRenameByLink(moved.c_str(), other.c_str()), 0);
  EXPECT_FALSE(Exists(kToFile));
  EXPECT_EQ(PlatformRename(other.c_str(), file.c_str(), true, true), 0);
  EXPECT_FALSE(Exists(kOther));
  EXPECT_EQ(PlatformReadFileHead(file.c_str(), read, sizeof read), 1);

  EXPECT_EQ(PlatformRemoveFile(file.c_str()), 0);
  EXPECT_FALSE(Exists(kFile));
  EXPECT_EQ(PlatformRemoveFile(file.c_str()), ENOENT);

  const std::string made = In(kOther);
  EXPECT_EQ(PlatformMakeDirectory(made.c_str()), 0);
  EXPECT_EQ(PlatformQueryPath(made.c_str()), PlatformPathKind::Directory);
}

// The same names in a shallow directory and in the deep one: every answer
// is the same, with links in the directory part and at the end.
TEST_F(LongPathsTest, LinksCountAsInAShortPath) {
  const std::string shallow = dir_.path() + "/s";
  std::filesystem::create_directories(shallow);
  for (const std::string& directory : {shallow, deep_}) {
    // Made through a descriptor: the test's own whole-path calls stop at
    // the limit.
    const int at = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    ASSERT_EQ(::mkdirat(at, "sub", 0700), 0);
    ASSERT_EQ(::symlinkat("sub", at, "linkdir"), 0);
    ASSERT_EQ(::symlinkat("gone", at, kDangling.c_str()), 0);
    ASSERT_EQ(::symlinkat("gone", at, "dangling"), 0);
    ASSERT_EQ(::symlinkat("sub/x", at, kToFile.c_str()), 0);
    for (const std::string& name : {"sub/" + kFile, std::string("sub/x")}) {
      const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    ::close(at);
  }
  const std::string cases[] = {
      kToFile,             // a link to a file at the end
      kDangling,           // a dangling link at the end
      kDangling + "//",    // the same taken for a directory
      "linkdir/" + kFile,  // a link in the directory part
      "linkdir//" + kFile,
      "sub/../linkdir/" + kFile,
      "linkdir/" + kOther,         // missing behind it
      "dangling/../sub/" + kFile,  // a dangling link on the way
      "linkdir/" + kFile + "/",    // a file taken for a directory
  };
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    const std::string shortPath = shallow + "/" + name;
    const std::string longPath = deep_ + "/" + name;
    ASSERT_GE(longPath.size(), size_t{PATH_MAX});
    PlatformFileFacts shortFacts;
    PlatformFileFacts longFacts;
    EXPECT_EQ(PlatformExamineFile(longPath.c_str(), &longFacts), PlatformExamineFile(shortPath.c_str(), &shortFacts));
    EXPECT_EQ(longFacts.type, shortFacts.type);
    EXPECT_EQ(longFacts.isSymbolicLink, shortFacts.isSymbolicLink);
    EXPECT_EQ(longFacts.hardLinks, shortFacts.hardLinks);
    EXPECT_EQ(PlatformNameTaken(longPath.c_str()), PlatformNameTaken(shortPath.c_str()));
    EXPECT_EQ(PlatformQueryPath(longPath.c_str()), PlatformQueryPath(shortPath.c_str()));
    const int shortFd = PlatformOpenFile(shortPath.c_str(), false);
    const int shortError = PlatformLastError();
    const int longFd = PlatformOpenFile(longPath.c_str(), false);
    EXPECT_EQ(longFd >= 0, shortFd >= 0);
    if (longFd < 0) {
      EXPECT_EQ(PlatformLastError(), shortError);
    }
    if (shortFd >= 0) (void)PlatformCloseFile(shortFd);
    if (longFd >= 0) (void)PlatformCloseFile(longFd);
  }
}

// A missing or unreachable directory gives the system's reason; only a
// directory part over the limit itself is too long.
TEST_F(LongPathsTest, FailuresGiveTheSystemsReason) {
  const std::string missing = deep_ + "/gone/" + kFile;
  EXPECT_EQ(PlatformCreateExclusive(missing.c_str(), 0600), kPlatformNoFile);
  EXPECT_EQ(PlatformLastError(), ENOENT);
  const int file = ::openat(fd_, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::close(file);
  const std::string notDirectory = deep_ + "/file/" + kOther;
  EXPECT_EQ(PlatformOpenFile(notDirectory.c_str(), false), kPlatformNoFile);
  EXPECT_EQ(PlatformLastError(), ENOTDIR);
  const std::string tooDeep = deep_ + "/" + kOther + "/" + kFile;
  EXPECT_EQ(PlatformRemoveFile(tooDeep.c_str()), ENAMETOOLONG);
  const std::string single(PATH_MAX, 'n');
  EXPECT_EQ(PlatformRemoveFile(single.c_str()), ENAMETOOLONG);
}

}  // namespace
