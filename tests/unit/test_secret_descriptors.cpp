// Secrets from file descriptors: the descriptor values accepted, and
// reading a pipe or standard input.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "FilledPipe.h"
#include "TestCommon.h"
#include "tool/SecretInput.h"

using namespace kalshift::foundation;
using namespace kalshift::tool;

using namespace std::string_literals;

namespace {

struct FdCase {
  const char* value;
  bool ok;
  int fd;
};

TEST(ParseFdTable, AcceptsDashAndUpToSixDigits) {
  const FdCase cases[] = {
      {"-", true, 0},         {"12", true, 12},      {"0", true, 0},
      {"000007", true, 7},    {"123456", true, 123456},
      {"1234567", false, 0},  {"3a", false, 0},      {"", false, 0},
      {"-1", false, 0},       {"--", false, 0},      {" 3", false, 0},
      {"+3", false, 0},
  };
  for (const FdCase& c : cases) {
    int fd = -99;
    EXPECT_EQ(ParseFd(c.value, &fd), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(fd, c.fd) << c.value;
    }
  }
  int fd = -99;
  EXPECT_FALSE(ParseFd(nullptr, &fd));
}

TEST(SecretFromFd, InvalidValueNamesIt) {
  for (const char* value : {"1234567", "3a", ""}) {
    UString out;
    UString error;
    EXPECT_EQ(ReadSecretFromFd(value, out, error), 1);
    EXPECT_EQ(StdString(error), "Invalid file descriptor "s + value);
  }
}

TEST(SecretFromFd, ReadsAPipeAndLeavesItOpen) {
  FilledPipe pipe("pipe secret\nrest");
  UString out;
  UString error;
  ASSERT_EQ(ReadSecretFromFd(std::to_string(pipe.readFd).c_str(), out, error), 0);
  EXPECT_EQ(StdString(out), "pipe secret");
  EXPECT_NE(::fcntl(pipe.readFd, F_GETFD), -1);
  EXPECT_EQ(pipe.Rest(), "rest");
}

TEST(SecretFromFd, DashReadsStandardInput) {
  FilledPipe pipe("from stdin\n");
  int savedStdin = ::dup(0);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(::dup2(pipe.readFd, 0), 0);
  UString out;
  UString error;
  int r = ReadSecretFromFd("-", out, error);
  ::dup2(savedStdin, 0);
  ::close(savedStdin);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(StdString(out), "from stdin");
}

}  // namespace
