// The first line of a secret file or descriptor: line ends, binary bytes,
// the 4095-byte limit, empty lines, and where reading stops.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilledPipe.h"
#include "TempDir.h"
#include "TestCommon.h"
#include "tool/SecretInput.h"

using namespace kalshift::foundation;
using namespace kalshift::tool;

using namespace std::string_literals;

namespace {

struct FirstLineCase {
  const char* name;
  std::string content;
  bool ok;
  std::string secret;      // when ok
  std::string errorTail;   // when not ok: the text after the label
};

std::vector<FirstLineCase> FirstLineCases() {
  return {
      {"ThreeCharsCrLf", "abc\r\n", true, "abc", ""},
      {"LfOnly", "abc\n", true, "abc", ""},
      {"NoLineEnd", "abc", true, "abc", ""},
      {"CrWithoutLf", "abc\r", true, "abc", ""},
      {"OnlyOneCrDropped", "abc\r\r\n", true, "abc\r", ""},
      {"SecondLineIgnored", "first\nsecond\n", true, "first", ""},
      {"BinaryBytesKept", "\x00\x01\xff\x80 z\t"s + "\n", true, "\x00\x01\xff\x80 z\t"s, ""},
      {"Line4095Accepted", std::string(4095, 'p') + "\n", true, std::string(4095, 'p'), ""},
      {"Line4095AtEndOfFile", std::string(4095, 'p'), true, std::string(4095, 'p'), ""},
      {"Line4094CrLf", std::string(4094, 'p') + "\r\n", true, std::string(4094, 'p'), ""},
      {"Bytes4096NoLineEnd", std::string(4096, 'p'), false, "", " is too long"},
      {"Line4096", std::string(4096, 'p') + "\n", false, "", " is too long"},
      {"OnlyLf", "\n", false, "", " is empty"},
      {"OnlyCrLf", "\r\n", false, "", " is empty"},
      {"EmptyFile", "", false, "", " is empty"},
      {"EmptyFirstLineBeforeText", "\nsecret\n", false, "", " is empty"},
  };
}

void PrintTo(const FirstLineCase& c, std::ostream* out) { *out << c.name; }

class FirstLine : public ::testing::TestWithParam<FirstLineCase> {};

TEST_P(FirstLine, FromFile) {
  const FirstLineCase& c = GetParam();
  TempDir dir;
  std::string path = dir.Write("secret.txt", c.content);
  UString out("previous value");
  UString error("stale error");
  int r = ReadSecretFromFile(path.c_str(), out, error);
  if (c.ok) {
    EXPECT_EQ(r, 0);
    EXPECT_EQ(StdString(out), c.secret);
    EXPECT_EQ(StdString(error), "");
  } else {
    EXPECT_EQ(r, 1);
    EXPECT_EQ(StdString(error), path + c.errorTail);
    EXPECT_EQ(StdString(out), "previous value");
  }
}

TEST_P(FirstLine, FromDescriptor) {
  const FirstLineCase& c = GetParam();
  FilledPipe pipe(c.content);
  UString out;
  UString error;
  std::string value = std::to_string(pipe.readFd);
  int r = ReadSecretFromFd(value.c_str(), out, error);
  if (c.ok) {
    EXPECT_EQ(r, 0);
    EXPECT_EQ(StdString(out), c.secret);
  } else {
    EXPECT_EQ(r, 1);
    EXPECT_EQ(StdString(error), "file descriptor " + value + c.errorTail);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstLine, ::testing::ValuesIn(FirstLineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FirstLineReader, StopsAfterTheFirstLineFeed) {
  FilledPipe pipe("one\r\ntwo\nthree");
  UString out;
  UString error;
  ASSERT_EQ(ReadFirstLine(pipe.readFd, out, error, "test input"), 0);
  EXPECT_EQ(StdString(out), "one");
  EXPECT_EQ(pipe.Rest(), "two\nthree");
}

TEST(FirstLineReader, StopsAfter4096BytesWithoutLineEnd) {
  FilledPipe pipe(std::string(4096, 'q') + "tail");
  UString out;
  UString error;
  ASSERT_EQ(ReadFirstLine(pipe.readFd, out, error, "test input"), 1);
  EXPECT_EQ(StdString(error), "test input is too long");
  EXPECT_EQ(pipe.Rest(), "tail");
}

TEST(FirstLineReader, ReadErrorNamesTheLabel) {
  FilledPipe pipe("", false);
  UString out;
  UString error;
  // The write end of a pipe cannot be read.
  std::string value = std::to_string(pipe.writeFd);
  EXPECT_EQ(ReadSecretFromFd(value.c_str(), out, error), 1);
  EXPECT_EQ(StdString(error), "Cannot read file descriptor " + value);
}

TEST(FirstLineReader, SuccessReplacesTheWholeOldValue) {
  FilledPipe pipe("ab\n");
  UString out("a much longer earlier secret");
  UString error;
  ASSERT_EQ(ReadFirstLine(pipe.readFd, out, error, "x"), 0);
  EXPECT_EQ(out.Length(), 2u);
  EXPECT_EQ(StdString(out), "ab");
}

}  // namespace
