// Two kalshift runs over the same files at the same time, by the built
// binary: every file is converted exactly once, no run reports a false
// error, and a file that another process holds is skipped with a clear line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ConversionTest.h"
#include "CryptoStartedTest.h"
#include "OldFileFixtures.h"
#include "OtherProcessLock.h"
#include "Process.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

size_t CountLinesStartingWith(const std::string& text, const std::string& start) {
  size_t count = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (text.compare(at, start.size(), start) == 0) ++count;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return count;
}

class ConcurrentRunsTest : public CryptoStartedTest {
 protected:
  void SetUp() override { dir.Write("pw.txt", std::string(kPassword) + "\n"); }

  std::vector<std::string> Args(std::vector<std::string> files) const {
    std::vector<std::string> args = {"--new-iter=1000", "--password-file=pw.txt"};
    args.insert(args.end(), files.begin(), files.end());
    return args;
  }
  // Starts the tool in the test directory with its standard error going to
  // `errName` there.
  int Start(const std::vector<std::string>& args, const std::string& errName) const {
    std::vector<std::string> shellArgs = ShellArgsWithTool("exec \"$0\" \"$@\" 2>" + errName);
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    ProcessOptions options;
    options.workingDirectory = dir.path();
    return StartProgram("/bin/sh", shellArgs, options);
  }
  ProcessResult Run(const std::vector<std::string>& args) const { return RunToolIn(dir.path(), args); }

  TempDir dir;
};

// Two runs started together over one tree contend for every file; where
// the old file has to be let go before the rename, each run's short gap
// there is an opening for the other.  Three rounds, so that an opening that
// is rarely hit shows.
TEST_F(ConcurrentRunsTest, TwoRunsOverOneTreeConvertEveryFileExactlyOnce) {
  constexpr int kFiles = 50;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string tree = "tree" + std::to_string(round);
    std::vector<std::string> paths;
    std::vector<std::string> plains;
    for (int i = 0; i < kFiles; ++i) {
      plains.push_back(Pattern(100 + 97 * static_cast<size_t>(i), static_cast<uint32_t>(i + round)));
      paths.push_back(WriteOldFileIn(dir, tree + "/d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".kal",
                                     plains.back(), {}, kPassword));
    }

    const std::string errName1 = "err1-" + tree + ".txt";
    const std::string errName2 = "err2-" + tree + ".txt";
    const int first = Start(Args({"-R", tree}), errName1);
    const int second = Start(Args({"-R", tree}), errName2);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const int status1 = WaitProgram(first);
    const int status2 = WaitProgram(second);
    const std::string err1 = ReadWholeFile(dir / errName1);
    const std::string err2 = ReadWholeFile(dir / errName2);

    EXPECT_EQ(status1, 0) << err1;
    EXPECT_EQ(status2, 0) << err2;
    EXPECT_EQ(err1.find("ERROR"), std::string::npos) << err1;
    EXPECT_EQ(err2.find("ERROR"), std::string::npos) << err2;
    // The runs' own messages, with the system's separator.
    const std::string converted = "Converted " + tree + (TestingWindowsBuild() ? "\\" : "/");
    EXPECT_EQ(CountLinesStartingWith(err1, converted) + CountLinesStartingWith(err2, converted),
              static_cast<size_t>(kFiles))
        << err1 << "----\n"
        << err2;
    for (int i = 0; i < kFiles; ++i) {
      V2ReadResult v2 = ReadV2(paths[i], kPassword);
      ASSERT_TRUE(v2.Ok()) << paths[i] << ": " << v2.error;
      EXPECT_TRUE(ToString(v2.data) == plains[i]) << paths[i];
      EXPECT_EQ(v2.name, "f" + std::to_string(i) + ".kal");
    }
  }
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

TEST_F(ConcurrentRunsTest, AnOldFileLockedByAnotherProcessIsSkipped) {
  const std::string held = WriteOldFileIn(dir, "held.kal", "held data", {}, kPassword);
  const std::string free = WriteOldFileIn(dir, "free.kal", "free data", {}, kPassword);
  const std::string before = ReadWholeFile(held);
  OtherProcessLock lock(held);
  ASSERT_TRUE(lock.Held());

  ProcessResult r = Run(Args({"held.kal", "free.kal"}));
  lock.Release();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Skipping held.kal, it is being converted by another process\n"
            "Converted free.kal (2023103 to 2026102)\n"
            "Converted 1, skipped 1, failed 0\n");
  EXPECT_EQ(ReadWholeFile(held), before);
  EXPECT_EQ(ToString(ReadV2(free, kPassword).data), "free data");

  // Once the other process lets go, the file converts.
  r = Run(Args({"held.kal"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ToString(ReadV2(held, kPassword).data), "held data");
}

// Wait until a temporary file of the run appears under `dir`; false after
// `limit`.
bool WaitForTemporaryFile(const std::string& dir, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (HasTemporaryFiles(dir)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(ConcurrentRunsTest, AnOldFileReplacedDuringItsConversionIsNotReplacedByTheNewFile) {
  const std::string plain = Pattern(size_t{16} << 20, 5);
  const std::string path = WriteOldFileIn(dir, "big.kal", plain, {}, kPassword);
  const std::string replacement = dir.Write("replacement", "put here by someone else");

  const int pid = Start(Args({"big.kal"}), "err.txt");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForTemporaryFile(dir.path(), std::chrono::seconds(60)));
  ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);
  const int status = WaitProgram(pid);
  const std::string err = ReadWholeFile(dir / "err.txt");

  EXPECT_EQ(status, 1) << err;
  EXPECT_EQ(err, "ERROR: big.kal was replaced by another process while it was converted; it is left as it is\n");
  EXPECT_EQ(ReadWholeFile(path), "put here by someone else");
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

}  // namespace
