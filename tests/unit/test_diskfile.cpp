// Files: the platform calls, FileHandle and DiskFileB on real files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "TempDir.h"
#include "foundation/DiskFileB.h"
#include "foundation/FileHandle.h"
#include "platform/Files.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;

namespace {

// ---------------------------------------------------------------- platform

TEST(PlatformFile, CreateExclusiveRefusesAnExistingFileAndKeepsIt) {
  TempDir dir;
  std::string path = dir.Write("taken", "keep me");
  // The call reports failure by its return value and leaves the reason in PlatformLastError. The
  // content check matters as much: a create that truncated the file before noticing it was taken
  // would fail only there.
  EXPECT_EQ(PlatformCreateExclusive(path.c_str(), 0600), kPlatformNoFile);
  EXPECT_EQ(PlatformLastError(), EEXIST);
  EXPECT_EQ(ReadWholeFile(path), "keep me");

  // A dangling link counts as taken too: nothing is created through it.
  std::string link = dir / "link";
  // The link has to exist for the check to mean anything: without it the name would be free and
  // the create below would rightly succeed.
  ASSERT_EQ(::symlink((dir / "target").c_str(), link.c_str()), 0);
  EXPECT_EQ(PlatformCreateExclusive(link.c_str(), 0600), kPlatformNoFile);
  EXPECT_FALSE(PathExists(dir / "target"));
}

TEST(PlatformFile, CreateExclusiveAppliesTheModeAndGivesAWritableFile) {
  TempDir dir;
  std::string path = dir / "new";
  int fd = PlatformCreateExclusive(path.c_str(), 0640);
  ASSERT_NE(fd, kPlatformNoFile);
  EXPECT_EQ(PlatformWriteAt(fd, "abc", 3, 0), 3u);
  EXPECT_EQ(PlatformCloseFile(fd), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once. It belongs
  // to the whole process, so a file made by another thread between the two calls would get no
  // mask. The expected mode depends on it: 0640 stays 0640 under a umask of 022 but becomes 0600
  // under 077.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
  EXPECT_EQ(ReadWholeFile(path), "abc");
}

TEST(PlatformFile, OpenRefusesDirectoriesAndMissingFiles) {
  TempDir dir;
  EXPECT_EQ(PlatformOpenFile(dir.path().c_str(), false), kPlatformNoFile);
  // Each error is read straight after its own refusal, because the next failing call replaces it.
  EXPECT_EQ(PlatformLastError(), EISDIR);
  EXPECT_EQ(PlatformOpenFile((dir / "missing").c_str(), false), kPlatformNoFile);
  EXPECT_EQ(PlatformLastError(), ENOENT);
}

// The rename without replace is checked through PlatformRename and through
// its hard-link fallback directly, since the fallback only runs on file
// systems that lack the atomic no-replace rename.
struct NoReplaceRename {
  // Doubles as the last part of the generated test name, so it must be unique and made of letters
  // and digits.
  const char* name;
  int (*rename)(const char* from, const char* to);
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const NoReplaceRename& r, std::ostream* os) { *os << r.name; }
// PlatformRename takes two flags more than the table's function type allows, so these wrappers fix
// them: the first flag permits replacing the target, the second asks for write-through.
int RenameNoReplace(const char* from, const char* to) { return PlatformRename(from, to, false, false); }
int RenameNoReplaceDurable(const char* from, const char* to) { return PlatformRename(from, to, false, true); }

class PlatformRenameNoReplace : public ::testing::TestWithParam<NoReplaceRename> {
 protected:
  // Taking strings lets a caller pass a temporary such as `dir / "missing"`, which lives until the
  // call has returned.
  int Rename(const std::string& from, const std::string& to) {
    return GetParam().rename(from.c_str(), to.c_str());
  }
};

TEST_P(PlatformRenameNoReplace, RefusesAnExistingTargetAndLeavesBothFiles) {
  TempDir dir;
  std::string from = dir.Write("from", "new data");
  std::string to = dir.Write("to", "old data");
  // The rename functions return the error number itself, and 0 for success, so PlatformLastError
  // is not needed here.
  EXPECT_EQ(Rename(from, to), EEXIST);
  EXPECT_EQ(ReadWholeFile(from), "new data");
  EXPECT_EQ(ReadWholeFile(to), "old data");
}

TEST_P(PlatformRenameNoReplace, MovesTheFileToAFreeName) {
  TempDir dir;
  std::string from = dir.Write("from", "new data");
  std::string to = dir / "to";
  EXPECT_EQ(Rename(from, to), 0);
  EXPECT_FALSE(PathExists(from));
  EXPECT_EQ(ReadWholeFile(to), "new data");
  // The target name is free as well, so the missing source is the only thing that can be reported.
  EXPECT_EQ(Rename(dir / "missing", dir / "other"), ENOENT);
}

INSTANTIATE_TEST_SUITE_P(
    Rename, PlatformRenameNoReplace,
    ::testing::Values(NoReplaceRename{"Plain", &RenameNoReplace},
                      NoReplaceRename{"WriteThrough", &RenameNoReplaceDurable},
                      NoReplaceRename{"LinkFallback", &PlatformRenameByLink}),
    [](const ::testing::TestParamInfo<NoReplaceRename>& info) { return info.param.name; });

TEST(PlatformFile, RenameWithReplaceReplacesTheTarget) {
  for (bool writeThrough : {false, true}) {
    // A fresh directory for each pass, as the rename uses up `from`.
    TempDir dir;
    std::string from = dir.Write("from", "new data");
    // The old content is 16 bytes and the new 8, so a tail left over from the old file would show.
    // The target also lies in a subdirectory, which makes this a move between directories.
    std::string to = dir.Write("sub/to", "old data, longer");
    EXPECT_EQ(PlatformRename(from.c_str(), to.c_str(), true, writeThrough), 0) << writeThrough;
    EXPECT_FALSE(PathExists(from));
    EXPECT_EQ(ReadWholeFile(to), "new data");
  }
}

TEST(PlatformFile, WriteThroughRenameOfAMissingFileChangesNothing) {
  TempDir dir;
  std::string to = dir.Write("to", "old");
  // Replacing is allowed here, so a rename that cleared the target before finding the source
  // missing would lose the old file.
  EXPECT_EQ(PlatformRename((dir / "missing").c_str(), to.c_str(), true, true), ENOENT);
  EXPECT_EQ(ReadWholeFile(to), "old");
}

TEST(PlatformFile, SyncFileNeedsAnExistingFile) {
  TempDir dir;
  EXPECT_EQ(PlatformSyncFile(dir.Write("f", "x").c_str()), 0);
  EXPECT_EQ(PlatformSyncFile((dir / "missing").c_str()), ENOENT);
}

// -------------------------------------------------------------- FileHandle

TEST(FileHandle, TransfersAtItsOwnPosition) {
  TempDir dir;
  std::string path = dir / "f";
  auto h = FileHandle::CreateNew(path.c_str(), 0600);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Write("0123456789", 10), 10u);
  // The position through the test: 10 after the first write, 2 after the seek, 4 after "ab" has
  // covered bytes 2 and 3. The later read of 16 therefore gets the 6 bytes from 4 to 9 and ends at
  // 10 again.
  EXPECT_EQ(h->Tell(), 10);
  EXPECT_EQ(h->Seek(2, 0), 2);
  EXPECT_EQ(h->Write("ab", 2), 2u);
  EXPECT_EQ(h->Tell(), 4);

  char buf[16] = {};
  EXPECT_EQ(h->ReadAt(buf, 3, 7), 3u);  // leaves the position alone
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(h->Read(buf, 16), 6u);  // short at the end of the file
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(h->Tell(), 10);
  EXPECT_EQ(h->Read(buf, 1), 0u);

  // Writing past the end leaves a gap of zero bytes.
  EXPECT_EQ(h->WriteAt("Z", 1, 12), 1u);
  EXPECT_EQ(h->Size(), 13);
  EXPECT_EQ(h->Close(), 0);
  // The length is given because the expected content holds zero bytes, at 10 and 11; built from
  // the literal alone, the string would stop at the first of them.
  EXPECT_EQ(ReadWholeFile(path), std::string("01ab456789\0\0Z", 13));
}

TEST(FileHandle, SeekOriginsAndRefusals) {
  TempDir dir;
  auto h = FileHandle::Open(dir.Write("f", "abcd").c_str(), true);
  ASSERT_NE(h, nullptr);
  // The cases below share this handle and each starts where the one before left it, so their order
  // matters. From 1, moving on by 2 gives 3, and going back 3 from there gives 0.
  ASSERT_EQ(h->Seek(1, 0), 1);
  // Origin 0 counts from the start, 1 from the current position and 2 from the end, here 4. So -10
  // from the end would be -6 and is refused, while 10 from the end gives 14, since a position past
  // the end is allowed. INT64_MAX from the end would overflow, and 3 and -1 are no origins.
  struct Case {
    int64_t offset;
    int origin;
    int64_t expected;  // -1: refused, position stays where it was
  } cases[] = {
      {2, 1, 3},   {-3, 1, 0},  {-10, 2, -1}, {-4, 2, 0},         {10, 2, 14},
      {-1, 0, -1}, {0, 3, -1},  {0, -1, -1},  {INT64_MAX, 2, -1}, {0, 0, 0},
  };
  for (const Case& c : cases) {
    int64_t before = h->Tell();
    int64_t got = h->Seek(c.offset, c.origin);
    EXPECT_EQ(got, c.expected) << c.offset << " from " << c.origin;
    // A refused seek is checked against the position noted before it, not against a fixed number,
    // as that differs from case to case.
    EXPECT_EQ(h->Tell(), c.expected < 0 ? before : c.expected);
  }
}

TEST(FileHandle, OpenNeedsAnExistingFileAndCreateNewAFreeName) {
  TempDir dir;
  std::string path = dir.Write("f", "previous content");
  EXPECT_EQ(FileHandle::Open((dir / "missing").c_str(), false), nullptr);
  EXPECT_EQ(FileHandle::CreateNew((dir / "no/such/dir").c_str(), 0600), nullptr);
  EXPECT_EQ(FileHandle::CreateNew(path.c_str(), 0600), nullptr);
  EXPECT_EQ(ReadWholeFile(path), "previous content");
}

TEST(FileHandle, ReadOnlyHandleWritesNothing) {
  TempDir dir;
  std::string path = dir.Write("f", "abcd");
  auto h = FileHandle::Open(path.c_str(), true);
  ASSERT_NE(h, nullptr);
  // The refusal shows as a count of 0, and the position must not move on as if the bytes had gone
  // out.
  EXPECT_EQ(h->Write("xy", 2), 0u);
  EXPECT_EQ(h->Tell(), 0);
  EXPECT_EQ(ReadWholeFile(path), "abcd");
}

TEST(FileHandle, ClosedHandleDoesNothing) {
  TempDir dir;
  auto h = FileHandle::Open(dir.Write("f", "abcd").c_str(), false);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Close(), 0);
  char c;
  EXPECT_EQ(h->Read(&c, 1), 0u);
  EXPECT_EQ(h->Write("x", 1), 0u);
  // Seek and Tell answer -1 because 0 would be a valid position. Flush and a second Close have
  // nothing left to do and count as success.
  EXPECT_EQ(h->Seek(0, 0), -1);
  EXPECT_EQ(h->Tell(), -1);
  EXPECT_EQ(h->Flush(), 0);
  EXPECT_EQ(h->Close(), 0);
}

// --------------------------------------------------------------- DiskFileB

TEST(DiskFileB, ShortReadAtTheEndGivesEndOfFileWithTheCount) {
  TempDir dir;
  DiskFileB f;
  ASSERT_EQ(f.Open(dir.Write("f", std::string(60, 'x')).c_str(), DiskFileB::kReadOnly), 0);
  EXPECT_EQ(f.FileLength(), 60);
  char buf[100];
  // DiskFileB returns a status where FileHandle returns a count. Of the 100 bytes asked for only
  // 60 exist, so the status is kEndOfFile and BytesRead tells how much of the buffer is filled.
  EXPECT_EQ(f.Read(buf, 100), DiskFileB::kEndOfFile);
  EXPECT_EQ(f.BytesRead(), 60u);
  EXPECT_TRUE(f.AtEnd());
  EXPECT_EQ(f.Error(), DiskFileB::kEndOfFile);
}

TEST(DiskFileB, WriteAfterReadLandsRightAfterTheBytesRead) {
  TempDir dir;
  std::string path = dir.Write("f", "0123456789");
  DiskFileB f;
  ASSERT_EQ(f.Open(path.c_str(), DiskFileB::kReadWrite), 0);
  char buf[4];
  // Reading 4 bytes puts the position at 4, so "AB" covers bytes 4 and 5 and the next read starts
  // at 6. Had the position run ahead of the bytes handed out, the write would land further on.
  ASSERT_EQ(f.Read(buf, 4), 0);
  ASSERT_EQ(f.Write("AB", 2), 0);
  ASSERT_EQ(f.Read(buf, 2), 0);
  EXPECT_EQ(std::string(buf, 2), "67");
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(ReadWholeFile(path), "0123AB6789");
}

TEST(DiskFileB, OnlyBytesPastTheEndLengthenTheFile) {
  TempDir dir;
  std::string path = dir.Write("f", "0123456789");
  DiskFileB f;
  ASSERT_EQ(f.Open(path.c_str(), DiskFileB::kReadWrite), 0);
  ASSERT_EQ(f.Write("AB", 2, 4), 0);
  EXPECT_EQ(f.FileLength(), 10);
  // Bytes 9 to 11 are written: the first replaces the old last byte and only two lie past the end,
  // so the length goes from 10 to 12, not 13.
  ASSERT_EQ(f.Write("XYZ", 3, 9), 0);
  EXPECT_EQ(f.FileLength(), 12);
  EXPECT_TRUE(f.AtEnd());
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(ReadWholeFile(path), "0123AB678XYZ");
}

TEST(DiskFileB, ExplicitPositionsMoveTheCurrentOne) {
  TempDir dir;
  std::string path = dir.Write("f", "0123456789");
  DiskFileB f;
  ASSERT_EQ(f.Open(path.c_str(), DiskFileB::kReadWrite), 0);
  char buf[3];
  ASSERT_EQ(f.Read(buf, 3, 5), 0);
  EXPECT_EQ(std::string(buf, 3), "567");
  ASSERT_EQ(f.Write("Q", 1, 0), 0);
  ASSERT_EQ(f.Read(buf, 1), 0);  // continues right after the write
  EXPECT_EQ(buf[0], '1');
  // A negative position fails as a seek, not as a read, and BytesRead drops to 0 instead of
  // keeping the 1 from the read before.
  EXPECT_EQ(f.Read(buf, 1, -5), DiskFileB::kSeekError);
  EXPECT_EQ(f.BytesRead(), 0u);
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(ReadWholeFile(path), "Q123456789");
}

TEST(DiskFileB, SeekPastTheStartFailsAndKeepsThePosition) {
  TempDir dir;
  DiskFileB f;
  ASSERT_EQ(f.Open(dir.Write("f", "abcd").c_str(), DiskFileB::kReadOnly), 0);
  ASSERT_EQ(f.Seek(2, 0), 0);
  // Two kinds of refusal: a position before the start (4 - 10) and an origin that does not exist.
  // The read after them must still find 'c', the byte at position 2.
  EXPECT_EQ(f.Seek(-10, 2), DiskFileB::kSeekError);
  EXPECT_EQ(f.Seek(0, 7), DiskFileB::kSeekError);
  char c = 0;
  ASSERT_EQ(f.Read(&c, 1), 0);
  EXPECT_EQ(c, 'c');
  EXPECT_EQ(f.Seek(-1, 2), 0);
  ASSERT_EQ(f.Read(&c, 1), 0);
  EXPECT_EQ(c, 'd');
}

TEST(DiskFileB, OpenModesGrantReadAndWrite) {
  TempDir dir;
  std::string path = dir.Write("f", "abcd");
  // The mode to open with and the status expected from each call; 0 is success.
  struct Case {
    int mode;
    int open;
    int read;
    int write;
  } cases[] = {
      {DiskFileB::kReadOnly, 0, 0, DiskFileB::kWriteError},
      {DiskFileB::kWriteOnly, 0, DiskFileB::kReadError, 0},
      {DiskFileB::kReadWrite, 0, 0, 0},
      // A bad mode leaves the file open but neither readable nor writable.
      {3, DiskFileB::kBadMode, DiskFileB::kReadError, DiskFileB::kWriteError},
  };
  for (const Case& c : cases) {
    DiskFileB f;
    EXPECT_EQ(f.Open(path.c_str(), c.mode), c.open) << c.mode;
    // Ready tells that a file is open, not that it can be used: it holds even after kBadMode, so
    // such a file is still closed below.
    EXPECT_TRUE(f.Ready()) << c.mode;
    char b;
    EXPECT_EQ(f.Read(&b, 1, 0), c.read) << c.mode;
    // Position 0 is given because a successful read has moved on to 1. The byte written equals the
    // one already there, so the content check at the end holds for every mode.
    EXPECT_EQ(f.Write("a", 1, 0), c.write) << c.mode;
    EXPECT_EQ(f.Close(), 0) << c.mode;
    EXPECT_FALSE(f.Ready());
  }
  EXPECT_EQ(ReadWholeFile(path), "abcd");
}

TEST(DiskFileB, FailuresToOpenOrCreate) {
  TempDir dir;
  const std::string taken = dir.Write("taken", "keep me");
  // One object takes all the failures in turn; none of them may leave it ready.
  DiskFileB f;
  EXPECT_EQ(f.Open((dir / "missing").c_str(), DiskFileB::kReadOnly), DiskFileB::kOpenError);
  EXPECT_EQ(f.Open(dir.path().c_str(), DiskFileB::kReadOnly), DiskFileB::kOpenError);
  EXPECT_EQ(f.Open(nullptr, DiskFileB::kReadOnly), DiskFileB::kOpenError);
  EXPECT_EQ(f.CreateNew((dir / "no/such/dir").c_str(), 0600), DiskFileB::kCreateError);
  EXPECT_EQ(f.CreateNew(taken.c_str(), 0600), DiskFileB::kCreateError);
  EXPECT_FALSE(f.Ready());
  EXPECT_EQ(ReadWholeFile(taken), "keep me");
}

TEST(DiskFileB, ClosedFileRefusesEveryOperation) {
  DiskFileB f;
  char b = 0;
  EXPECT_EQ(f.Read(&b, 1), DiskFileB::kReadError);
  EXPECT_EQ(f.Write(&b, 1), DiskFileB::kWriteError);
  EXPECT_EQ(f.Seek(0, 0), DiskFileB::kNotReady);
  EXPECT_EQ(f.Error(), DiskFileB::kNotReady);
  // With no file open the end counts as reached, so a loop that reads until AtEnd stops.
  EXPECT_TRUE(f.AtEnd());
  EXPECT_EQ(f.Flush(), 0);
  EXPECT_EQ(f.Close(), 0);
}

TEST(DiskFileB, FileLengthCountsWrittenBytes) {
  TempDir dir;
  std::string path = dir / "f";
  {
    DiskFileB f;
    ASSERT_EQ(f.CreateNew(path.c_str(), 0600), 0);
    EXPECT_EQ(f.FileLength(), 0);
    ASSERT_EQ(f.Write("hello", 5), 0);
    EXPECT_EQ(f.FileLength(), 5);
    char buf[5];
    // Reads the bytes back through the object that wrote them, before it is closed: a file from
    // CreateNew is readable as well as writable.
    ASSERT_EQ(f.Read(buf, 5, 0), 0);
    EXPECT_EQ(std::string(buf, 5), "hello");
  }  // closed by the destructor
  DiskFileB f;
  ASSERT_EQ(f.Open(path.c_str(), DiskFileB::kWriteOnly), 0);
  // The length is known without the right to read.
  EXPECT_EQ(f.FileLength(), 5);
  ASSERT_EQ(f.Seek(0, 2), 0);
  ASSERT_EQ(f.Write("!", 1), 0);
  EXPECT_EQ(f.FileLength(), 6);
  EXPECT_TRUE(f.AtEnd());
  ASSERT_EQ(f.Flush(), 0);
  ASSERT_EQ(f.Close(), 0);
  // The length belongs to the open file, so closing brings it back to 0 although six bytes are on
  // disk.
  EXPECT_EQ(f.FileLength(), 0);
  EXPECT_EQ(ReadWholeFile(path), "hello!");
}

TEST(DiskFileB, OpeningAgainClosesTheFirstFile) {
  TempDir dir;
  DiskFileB f;
  ASSERT_EQ(f.Open(dir.Write("a", "aaaa").c_str(), DiskFileB::kReadOnly), 0);
  ASSERT_EQ(f.Open(dir.Write("b", "bb").c_str(), DiskFileB::kReadOnly), 0);
  // The files differ in length and content, so anything kept from the first one, such as its
  // length of 4, would show.
  EXPECT_EQ(f.FileLength(), 2);
  char buf[2];
  ASSERT_EQ(f.Read(buf, 2), 0);
  EXPECT_EQ(std::string(buf, 2), "bb");
}

TEST(DiskFileB, ErrorTexts) {
  const std::string prefix = "Disk file exception: ";
  const struct {
    int code;
    const char* text;
  } known[] = {
      {0, "No errors reported"},
      {1, "An unknown error occurred"},
      {3, "Error closing the file"},
      {5, "Could not create the specified file"},
      {6, "End of file error occurred"},
      {8, "Error flushing the file buffers"},
      {9, "An bad/invalid access mode was specified"},
      {10, "File not ready (failed or closed file)"},
      {11, "Cannot open the specified file"},
      {12, "A fatal file read error occurred"},
      {15, "An error occurred during a seek operation"},
      {16, "A fatal file write error occurred"},
  };
  // The left side is a C string and the right a std::string, so this compares the characters, not
  // pointers.
  for (const auto& k : known) EXPECT_EQ(DiskFileErrorText(k.code), prefix + k.text) << k.code;
  // Codes that no operation gives read as an unknown error.
  for (int code : {2, 4, 7, 13, 14, 17, 44, 45, 1000, -1}) {
    EXPECT_STREQ(DiskFileErrorText(code), DiskFileErrorText(1)) << code;
  }
  DiskFileB f;
  // Seek returns 0 on success, so a true value means it failed, as it must with no file open.
  // ErrorText then gives the text for that failure.
  ASSERT_TRUE(f.Seek(0, 0));
  EXPECT_STREQ(f.ErrorText(), DiskFileErrorText(10));
}

}  // namespace
