// Output that cannot be written is not taken for success: a closed or full
// standard stream ends the run with status 1, said on standard error when
// that still works.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConversionTest.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

class OutputErrorsTest : public ConversionTest {
 protected:
  // The tool with the shell redirection `redirect` applied to it.
  ProcessResult RunRedirected(const std::string& redirect, const std::vector<std::string>& args) {
    std::vector<std::string> shellArgs = ShellArgsWithTool("exec \"$0\" \"$@\" " + redirect);
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    ProcessOptions options;
    options.workingDirectory = dir.path();
    return RunProgram("/bin/sh", shellArgs, options);
  }
};

TEST_F(OutputErrorsTest, CheckWithStandardOutputClosedOrFull) {
  dir.Write("new.enc", kV2Magic);
  dir.Write("plain.txt", "text");
  const struct {
    std::string redirect, err;
  } cases[] = {
      {">&-", "ERROR: Error writing to standard output: Bad file descriptor\n"},
      {">/dev/full", "ERROR: Error writing to standard output: No space left on device\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunRedirected(c.redirect, {"--check", "new.enc", "plain.txt"});
    EXPECT_EQ(r.status, 1) << c.redirect;
    EXPECT_EQ(r.err, c.err) << c.redirect;
  }
}

// The files are converted, but the run's report is lost: the status says so.
TEST_F(OutputErrorsTest, ConversionWithStandardErrorFullEndsWithStatusOne) {
  const std::string plain = Pattern(5000);
  WriteOldFileIn(dir, "a.kal", plain, {}, kPassword);
  ProcessResult r = RunRedirected("2>/dev/full", {"--new-iter=1000", "--password=" + std::string(kPassword), "a.kal"});
  EXPECT_EQ(r.status, 1);
  V2ReadResult v2 = ReadV2(dir / "a.kal", kPassword);
  ASSERT_TRUE(v2.Ok()) << v2.error;
  EXPECT_TRUE(ToString(v2.data) == plain);
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

// With standard output closed, no file the run opens may take its number:
// the conversion goes on as usual.
TEST_F(OutputErrorsTest, ConversionWithStandardOutputClosedConvertsAsUsual) {
  const std::string plain = Pattern(5000);
  WriteOldFileIn(dir, "a.kal", plain, {}, kPassword);
  dir.Write("pw.txt", std::string(kPassword) + "\n");
  ProcessResult r = RunRedirected(">&-", {"--new-iter=1000", "--password-file=pw.txt", "a.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Converted a.kal (2023103 to 2026102)\n");
  V2ReadResult v2 = ReadV2(dir / "a.kal", kPassword);
  ASSERT_TRUE(v2.Ok()) << v2.error;
  EXPECT_TRUE(ToString(v2.data) == plain);
}

}  // namespace
