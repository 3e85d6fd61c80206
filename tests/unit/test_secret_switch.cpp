// The switches that read a secret from a file or a descriptor: the error
// line they print, and reading without a word on success.

#include <string>

#include <gtest/gtest.h>

#include "FilledPipe.h"
#include "TempDir.h"
#include "TestCommon.h"
#include "tool/SecretInput.h"

using namespace kalshift::foundation;
using namespace kalshift::tool;

namespace {

TEST(SecretSwitch, PrintsTheErrorLine) {
  TempDir dir;
  std::string missing = dir.path() + "/nope";
  // "3a" is refused as a whole although it starts with a digit, and a file holding just a line end
  // counts as empty.
  struct Case {
    const char* name;
    std::string value;
    std::string printed;
  } cases[] = {
      {"password-fd", "3a", "ERROR: Invalid file descriptor 3a\n"},
      {"smartcard-pin-fd", "1234567", "ERROR: Invalid file descriptor 1234567\n"},
      {"password-file", missing, "ERROR: Cannot open secret file " + missing + ": No such file or directory\n"},
      {"rsa-key-passphrase-file", dir.Write("empty", "\n"), "ERROR: " + dir.path() + "/empty is empty\n"},
  };
  for (const Case& c : cases) {
    UString out;
    ::testing::internal::CaptureStderr();
    int r = ReadSecretSwitch(c.name, c.value.c_str(), out);
    // Taking the text also ends the capture. GoogleTest allows one stderr capture at a time, and
    // the loop starts a new one for each case.
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(r, 0) << c.name;
    EXPECT_EQ(printed, c.printed) << c.name;
  }
}

TEST(SecretSwitch, FileAndDescriptorSwitchesReadQuietly) {
  TempDir dir;
  std::string path = dir.Write("pin", "4711\r\n");
  FilledPipe pipe("pw\n");
  UString pin;
  UString password;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ReadSecretSwitch("smartcard-pin-file", path.c_str(), pin), 0);
  // The value of a descriptor switch is decimal text, so the pipe's read end is passed as a
  // string.
  EXPECT_EQ(ReadSecretSwitch("password-fd", std::to_string(pipe.readFd).c_str(), password), 0);
  // One capture spans both reads, so a word from either would show here. The line ends, CR LF in
  // the file and LF in the pipe, are not part of the secrets.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(StdString(pin), "4711");
  EXPECT_EQ(StdString(password), "pw");
}

}  // namespace
