// The file, directory, path and descriptor calls of the platform layer with
// a refused argument and with an injected fault.  Their portable half
// decides both for every system: what the call returns, whether the reason
// becomes the last error, whether the fault seam is asked, and that the
// system call never runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FilledPipe.h"
#include "ScopedFaultPlan.h"
#include "TempDir.h"
#include "platform/Descriptors.h"
#include "platform/DirectoryListing.h"
#include "platform/FaultSeam.h"
#include "platform/Files.h"
#include "platform/PathOperations.h"

using namespace kalshift::platform;

namespace {

// A last error no call of these tests gives, to see whether a call
// recorded one.
constexpr int kUntouched = EDOM;

// Brings the last error to a known value through the platform layer itself: the plan makes the
// next open fail with `error`, and that failure is recorded. A failed ASSERT here ends only this
// function, so the calling test goes on but is marked as failed.
void SetLastErrorTo(int error) {
  // A failed open records its reason; nothing else is left behind.
  ScopedFaultPlan plan;
  plan.FailFirst([](const SeamCall& call) { return call.op == FaultOp::kOpen; }, error);
  ASSERT_EQ(PlatformOpenFile("/", false), kPlatformNoFile);
  ASSERT_EQ(PlatformLastError(), error);
}

// One row of the table below: a call with one bad argument and everything it is expected to leave
// behind. Calls that give a bool or an enum are turned into 1 or 0 by their row, so that one
// comparison serves them all.
struct RefusedCall {
  const char* name;
  std::function<int64_t(int fd)> call;  // `fd` an open descriptor of a file
  int64_t result;
  int lastError;    // kUntouched when the call records none
  bool asksTheSeam;  // the fault seam is asked before the argument is checked
};
// GoogleTest finds this overload by the type of its argument and prints the row's name in place of
// the bytes of the structure.
void PrintTo(const RefusedCall& c, std::ostream* os) { *os << c.name; }

class RefusedArguments : public ::testing::TestWithParam<RefusedCall> {};

TEST_P(RefusedArguments, AreRefusedBeforeTheSystemIsAsked) {
  const RefusedCall& c = GetParam();
  TempDir dir;
  const std::string file = dir.Write("file", "content");
  // Open for writing as well, so that a write that did get through would change the content
  // checked at the end.
  const int fd = PlatformOpenFile(file.c_str(), true);
  ASSERT_GE(fd, 0);
  // Comes after the open and directly before the call, so that whatever differs from kUntouched
  // later was recorded by the call itself.
  SetLastErrorTo(kUntouched);
  {
    // No fault is set. The plan is here only to count how often the seam is asked.
    ScopedFaultPlan plan;
    EXPECT_EQ(c.call(fd), c.result);
    EXPECT_EQ(plan.Calls().size(), c.asksTheSeam ? 1u : 0u);
  }
  EXPECT_EQ(PlatformLastError(), c.lastError);
  // Neither the file nor the test's descriptor may suffer from a refused call: the content is the
  // same and the descriptor can still be closed.
  EXPECT_EQ(ReadWholeFile(file), "content");
  EXPECT_EQ(PlatformCloseFile(fd), 0);
}

// A valid target for the calls whose other argument is the bad one. Its content is not looked at.
char buffer[16];
// The good argument of the calls that take two paths, so that the null one is the only reason to
// refuse.
const char* const kAnyName = "/nonexistent-name";

// The rows show three ways to report a refusal. The two calls that return a new descriptor give
// kPlatformNoFile and record EINVAL as the last error. Others return the error number itself, or a
// plain 0 or -1, and leave the last error alone. Only PlatformReadAt and PlatformWriteAt ask the
// seam before they look at their arguments, so a plan counts those calls even when they are
// refused.
INSTANTIATE_TEST_SUITE_P(
    PlatformCalls, RefusedArguments,
    ::testing::Values(
        RefusedCall{"OpenFile_NoPath", [](int) { return PlatformOpenFile(nullptr, true); }, kPlatformNoFile, EINVAL,
                    false},
        RefusedCall{"CreateExclusive_NoPath", [](int) { return PlatformCreateExclusive(nullptr, 0600); },
                    kPlatformNoFile, EINVAL, false},
        RefusedCall{"CloseFile_NegativeDescriptor", [](int) { return PlatformCloseFile(-1); }, EBADF, kUntouched,
                    false},
        RefusedCall{"ReadAt_NegativeDescriptor", [](int) { return PlatformReadAt(-1, buffer, 4, 0); }, 0, kUntouched,
                    true},
        RefusedCall{"ReadAt_NoBuffer", [](int fd) { return PlatformReadAt(fd, nullptr, 4, 0); }, 0, kUntouched, true},
        RefusedCall{"WriteAt_NegativeDescriptor", [](int) { return PlatformWriteAt(-1, "abcd", 4, 0); }, 0,
                    kUntouched, true},
        RefusedCall{"WriteAt_NoBuffer", [](int fd) { return PlatformWriteAt(fd, nullptr, 4, 0); }, 0, kUntouched,
                    true},
        RefusedCall{"ReadSome_NegativeDescriptor", [](int) { return PlatformReadSome(-1, buffer, 4); }, -1,
                    kUntouched, false},
        RefusedCall{"ReadSome_NoBuffer", [](int fd) { return PlatformReadSome(fd, nullptr, 4); }, -1, kUntouched,
                    false},
        RefusedCall{"ReadSome_NoBytes", [](int fd) { return PlatformReadSome(fd, buffer, 0); }, -1, kUntouched,
                    false},
        RefusedCall{"FlushFile_NegativeDescriptor", [](int) { return PlatformFlushFile(-1); }, EBADF, kUntouched,
                    false},
        RefusedCall{"FileSize_NegativeDescriptor", [](int) { return PlatformFileSize(-1); }, -1, kUntouched, false},
        RefusedCall{"SyncFile_NoPath", [](int) { return PlatformSyncFile(nullptr); }, EINVAL, kUntouched, false},
        RefusedCall{"RemoveFile_NoPath", [](int) { return PlatformRemoveFile(nullptr); }, EINVAL, kUntouched, false},
        RefusedCall{"Rename_NoSource", [](int) { return PlatformRename(nullptr, kAnyName, true, true); }, EINVAL,
                    kUntouched, false},
        RefusedCall{"Rename_NoTarget", [](int) { return PlatformRename(kAnyName, nullptr, false, true); }, EINVAL,
                    kUntouched, false},
        RefusedCall{"RenameByLink_NoSource", [](int) { return PlatformRenameByLink(nullptr, kAnyName); }, EINVAL,
                    kUntouched, false},
        RefusedCall{"RenameByLink_NoTarget", [](int) { return PlatformRenameByLink(kAnyName, nullptr); }, EINVAL,
                    kUntouched, false},
        RefusedCall{"Directory_NoPath",
                    [](int) {
                      PlatformDirectory listing;
                      const int opened = listing.Open(nullptr);
                      // Two conditions in one result: the error number is returned, and the object
                      // does not count as open afterwards.
                      return opened == EINVAL && !listing.IsOpen() ? 1 : 0;
                    },
                    1, kUntouched, false},
        RefusedCall{"Directory_CallsWhenNotOpen",
                    [](int) {
                      PlatformDirectory listing;
                      PlatformDirectoryItem item;
                      // The 7s show that a failed Identity leaves its outputs untouched. Close on
                      // a listing that was not opened is no error and returns 0.
                      uint64_t device = 7;
                      uint64_t inode = 7;
                      return !listing.Next(&item) && item.name == nullptr && !listing.Identity(&device, &inode) &&
                                     device == 7 && inode == 7 && listing.Close() == 0
                                 ? 1
                                 : 0;
                    },
                    1, kUntouched, false},
        RefusedCall{"QueryPath_NoPath",
                    [](int) { return PlatformQueryPath(nullptr) == PlatformPathKind::Missing ? 1 : 0; }, 1,
                    kUntouched, false},
        RefusedCall{"NameTaken_NoPath", [](int) { return PlatformNameTaken(nullptr) ? 1 : 0; }, 0, kUntouched,
                    false},
        RefusedCall{"ChangeDirectory_NoPath", [](int) { return PlatformChangeDirectory(nullptr); }, EINVAL,
                    kUntouched, false},
        RefusedCall{"CurrentDirectory_NoBuffer", [](int) { return PlatformCurrentDirectory(nullptr, 64); }, EINVAL,
                    kUntouched, false},
        RefusedCall{"CurrentDirectory_EmptyBuffer", [](int) { return PlatformCurrentDirectory(buffer, 0); }, EINVAL,
                    kUntouched, false},
        RefusedCall{"MakeDirectory_NoPath", [](int) { return PlatformMakeDirectory(nullptr); }, EINVAL, kUntouched,
                    false}),
    [](const ::testing::TestParamInfo<RefusedCall>& info) { return std::string(info.param.name); });

// Open gives up the listing it holds even when the new path is refused. A caller cannot go on
// reading the old directory after a failed second Open.
TEST(PlatformCallChecks, AListingWithNoPathClosesTheOneOpenBefore) {
  TempDir dir;
  PlatformDirectory listing;
  ASSERT_EQ(listing.Open(dir.path().c_str()), 0);
  EXPECT_EQ(listing.Open(nullptr), EINVAL);
  EXPECT_FALSE(listing.IsOpen());
}

// ------------------------------------------------------------ injected faults

struct FaultedCall {
  const char* name;
  // The kind of seam call to strike. It has to be one that the row's call makes, or the check of
  // Struck() fails.
  FaultOp op;
  // Runs the call on `file` ("content", open as `fd` for reading and
  // writing) in `dir`; returns its result.
  std::function<int64_t(const TempDir& dir, const std::string& file, int fd)> call;
  int64_t result;  // kFailure: the injected error number itself
  // Checks what is on disk afterwards: as before the call, since the failed
  // system call never ran.
  std::function<void(const TempDir& dir, const std::string& file)> onDisk;
};
void PrintTo(const FaultedCall& c, std::ostream* os) { *os << c.name; }

// A mark in the table and not a return value: the test puts kInjected in its place for calls that
// return the error number.
constexpr int64_t kFailure = -1000;
// Differs from kUntouched, so the tests further down can tell an injected error that was recorded
// from a last error left as it was.
constexpr int kInjected = ENOSPC;

// The count catches a stray "new" or "moved" beside the file. The iterator leaves out "." and
// "..", so the file alone makes 1.
void OnlyTheFile(const TempDir& dir, const std::string& file) {
  EXPECT_EQ(ReadWholeFile(file), "content");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

class InjectedFaults : public ::testing::TestWithParam<FaultedCall> {};

TEST_P(InjectedFaults, FailTheCallWithTheInjectedErrorAndTheSystemNeverAsked) {
  const FaultedCall& c = GetParam();
  TempDir dir;
  const std::string file = dir.Write("file", "content");
  // Opened before the plan exists, because the rows that strike kOpen would otherwise hit this
  // open and not the call under test.
  const int fd = PlatformOpenFile(file.c_str(), true);
  ASSERT_GE(fd, 0);
  // Clears what earlier calls may have recorded, so the last error checked below comes from the
  // struck call.
  PlatformResetLastError();
  {
    ScopedFaultPlan plan;
    // Strikes the first seam call of the row's kind and lets other kinds through. The directory
    // flush row needs this, as its rename has to succeed first.
    plan.FailFirst([&c](const SeamCall& call) { return call.op == c.op; }, kInjected);
    EXPECT_EQ(c.call(dir, file, fd), c.result == kFailure ? kInjected : c.result);
    // Shows that the fault was really met, so a call that failed for some other reason does not
    // pass.
    EXPECT_TRUE(plan.Struck());
    EXPECT_EQ(PlatformLastError(), kInjected);
  }
  // Runs after the plan's scope has ended, so reading the file back is not part of the faulted
  // calls.
  c.onDisk(dir, file);
  EXPECT_EQ(PlatformCloseFile(fd), 0);
}

INSTANTIATE_TEST_SUITE_P(
    PlatformCalls, InjectedFaults,
    ::testing::Values(
        FaultedCall{"OpenFile", FaultOp::kOpen,
                    [](const TempDir&, const std::string& file, int) { return PlatformOpenFile(file.c_str(), true); },
                    kPlatformNoFile, OnlyTheFile},
        FaultedCall{"DuplicateFile", FaultOp::kOpen,
                    [](const TempDir&, const std::string&, int fd) { return PlatformDuplicateFile(fd); },
                    kPlatformNoFile, OnlyTheFile},
        FaultedCall{"CreateExclusive", FaultOp::kCreate,
                    [](const TempDir& dir, const std::string&, int) {
                      // A name that does not exist yet, so nothing but the injected fault stands
                      // in the way of creating it.
                      return PlatformCreateExclusive((dir / "new").c_str(), 0600);
                    },
                    kPlatformNoFile, OnlyTheFile},
        FaultedCall{"ReadAt", FaultOp::kRead,
                    [](const TempDir&, const std::string&, int fd) -> int64_t {
                      // Room for all 7 bytes of "content": a read that reached the system would
                      // return 7 and not the expected 0.
                      char bytes[7] = {};
                      return static_cast<int64_t>(PlatformReadAt(fd, bytes, sizeof bytes, 0));
                    },
                    0, OnlyTheFile},
        FaultedCall{"WriteAt", FaultOp::kWrite,
                    [](const TempDir&, const std::string&, int fd) -> int64_t {
                      // As long as "content", so a write that got through would not show in the
                      // file's size, but it would show in the bytes that OnlyTheFile compares.
                      return static_cast<int64_t>(PlatformWriteAt(fd, "changed", 7, 0));
                    },
                    0, OnlyTheFile},
        FaultedCall{"FlushFile", FaultOp::kFileSync,
                    [](const TempDir&, const std::string&, int fd) { return PlatformFlushFile(fd); }, kFailure,
                    OnlyTheFile},
        FaultedCall{"SyncFile", FaultOp::kFileSync,
                    [](const TempDir&, const std::string& file, int) { return PlatformSyncFile(file.c_str()); },
                    kFailure, OnlyTheFile},
        FaultedCall{"Rename", FaultOp::kRename,
                    [](const TempDir& dir, const std::string& file, int) {
                      // The last argument is false, which leaves out the directory flush and with
                      // it any failure other than that of the rename.
                      return PlatformRename(file.c_str(), (dir / "moved").c_str(), true, false);
                    },
                    kFailure, OnlyTheFile},
        FaultedCall{"RenameByLink", FaultOp::kRename,
                    [](const TempDir& dir, const std::string& file, int) {
                      return PlatformRenameByLink(file.c_str(), (dir / "moved").c_str());
                    },
                    kFailure, OnlyTheFile},
        // The directory flush comes after the rename: the file has its new
        // name, and the failure is the caller's to report.
        FaultedCall{"Rename_DirectoryFlush", FaultOp::kDirectorySync,
                    [](const TempDir& dir, const std::string& file, int) {
                      // The last argument asks for the directory flush, which is the step that
                      // fails here. The return value is an error although the file has moved, so a
                      // caller must not take a failure to mean that the old name is still there.
                      return PlatformRename(file.c_str(), (dir / "moved").c_str(), false, true);
                    },
                    kFailure,
                    [](const TempDir& dir, const std::string& file) {
                      EXPECT_FALSE(PathExists(file));
                      EXPECT_EQ(ReadWholeFile(dir / "moved"), "content");
                    }}),
    [](const ::testing::TestParamInfo<FaultedCall>& info) { return std::string(info.param.name); });

// Byte reads report differently from PlatformReadAt: the reason goes to errno, and the last error
// keeps its value.
TEST(PlatformCallChecks, AFailedByteReadGivesItsReasonInErrnoAndLeavesTheLastError) {
  TempDir dir;
  const std::string file = dir.Write("file", "x");
  const PlatformFd fd(PlatformOpenFile(file.c_str(), false));
  ASSERT_GE(fd.Get(), 0);
  SetLastErrorTo(kUntouched);
  uint8_t byte = 0;
  {
    ScopedFaultPlan plan;
    plan.FailFirst([](const SeamCall& call) { return call.op == FaultOp::kRead; }, kInjected);
    // Cleared first, so that the value found afterwards was set by the call.
    errno = 0;
    EXPECT_EQ(PlatformReadByte(fd.Get(), &byte), -1);
    EXPECT_EQ(errno, kInjected);
  }
  EXPECT_EQ(PlatformLastError(), kUntouched);
  // The failed read took nothing from the file: the next one still gets its first and only byte.
  EXPECT_EQ(PlatformReadByte(fd.Get(), &byte), 1);
  EXPECT_EQ(byte, 'x');
}

// Reads of some bytes go on from where the descriptor stands, take what a
// pipe holds so far, and give the reason of a failure in errno, as byte
// reads do; the last error stays as it was.
TEST(PlatformCallChecks, ReadsOfSomeBytesGoOnFromWhereTheDescriptorStands) {
  FilledPipe pipe("abcdef");
  SetLastErrorTo(kUntouched);
  char bytes[8] = {};
  // One refused call and the errno it must give. Each row below has a single bad argument: a
  // negative descriptor gives EBADF, a null buffer or a count of 0 gives EINVAL.
  struct Refusal {
    int fd;
    char* buffer;
    uint32_t count;
    int error;
  };
  for (const Refusal& r : {Refusal{-1, bytes, 4, EBADF}, Refusal{pipe.readFd, nullptr, 4, EINVAL},
                           Refusal{pipe.readFd, bytes, 0, EINVAL}}) {
    errno = 0;
    EXPECT_EQ(PlatformReadSome(r.fd, r.buffer, r.count), -1);
    EXPECT_EQ(errno, r.error);
  }
  {
    ScopedFaultPlan plan;
    plan.FailFirst([](const SeamCall& call) { return call.op == FaultOp::kRead; }, kInjected);
    errno = 0;
    EXPECT_EQ(PlatformReadSome(pipe.readFd, bytes, 4), -1);
    EXPECT_EQ(errno, kInjected);
  }
  EXPECT_EQ(PlatformLastError(), kUntouched);
  // Three refused reads and one faulted read came before this one, and none of them took anything
  // from the pipe, so the data still starts at "a".
  ASSERT_EQ(PlatformReadSome(pipe.readFd, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "abcd");
  // Asks for 8 bytes with only "ef" left. The call returns the 2 it finds and does not wait for
  // the buffer to fill.
  ASSERT_EQ(PlatformReadSome(pipe.readFd, bytes, sizeof bytes), 2);
  EXPECT_EQ(std::string(bytes, 2), "ef");
  // 0 stands for the end of the data, distinct from the -1 of a failure. A blocking pipe reports
  // its end only once no write end is open.
  EXPECT_EQ(PlatformReadSome(pipe.readFd, bytes, sizeof bytes), 0);
}

// A write-through rename flushes the target's directory, then the source's
// when that is another one; the seam sees each flush with its directory.
TEST(PlatformCallChecks, AWriteThroughRenameFlushesEachDirectoryItTouches) {
  struct Case {
    const char* from;
    const char* to;
    // Directories in the order their flushes are expected, relative to the temporary directory.
    std::vector<const char*> flushed;
  };
  // Within one directory a single flush is expected, not two. From a/f to b/g the target's
  // directory b comes first and the source's directory a second.
  for (const Case& c : {Case{"a/f", "a/g", {"a"}}, Case{"a/f", "b/g", {"b", "a"}}}) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    TempDir dir;
    dir.Write(c.from, "content");
    // Made in both cases, though only the second one moves a file into it.
    dir.MakeDir("b");
    // Set up without a fault: it records the seam calls of the rename, which then runs for real.
    ScopedFaultPlan plan;
    ASSERT_EQ(PlatformRename((dir / c.from).c_str(), (dir / c.to).c_str(), false, true), 0);
    std::vector<std::string> seen;
    for (const SeamCall& call : plan.Calls()) {
      // The rename asks the seam about itself as well, so the other kinds of call are left out
      // here.
      if (call.op == FaultOp::kDirectorySync) seen.push_back(call.path);
    }
    // An ASSERT, because the loop uses the same index for both lists.
    ASSERT_EQ(seen.size(), c.flushed.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      // The seam is expected to give the resolved path of the directory, so the expected one is
      // resolved too. Otherwise the two would differ wherever the temporary directory is reached
      // through a link.
      EXPECT_EQ(seen[i], std::filesystem::canonical(dir / c.flushed[i]).string());
    }
    EXPECT_EQ(ReadWholeFile(dir / c.to), "content");
  }
}

}  // namespace
