// Secrets given on the command line: the warning, and the masking of the
// value in the argument list that other users can read.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool/SecretInput.h"

using namespace kalshift::tool;

using namespace std::string_literals;

namespace {

TEST(CommandLineSecret, WarningText) {
  ::testing::internal::CaptureStderr();
  WarnSecretOnCommandLine("--password", "--password-file or --password-fd");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: --password=value puts the secret on the command line, where other users can read "
            "it. Use --password-file or --password-fd instead.\n");
}

TEST(CommandLineSecret, MaskTable) {
  struct Case {
    // Kept as std::string with the s suffix because many cases begin with a zero byte, at which a
    // plain C string would end.
    std::string argument;
    std::string masked;
  } cases[] = {
      {"\0-password=abc"s, "\0-password=xxx"s},
      {"--password=abc"s, "--password=xxx"s},
      {"\0-PASSWORD=abc"s, "\0-PASSWORD=xxx"s},
      {"--Password=\"a b\""s, "--Password=xxxxx"s},
      {"\0-rsa-key-passphrase=secret"s, "\0-rsa-key-passphrase=xxxxxx"s},
      {"\0-RSA-Key-Passphrase=secret"s, "\0-RSA-Key-Passphrase=xxxxxx"s},
      {"--smartcard-pin=12345"s, "--smartcard-pin=xxxxx"s},
      {"\0-SMARTCARD-PIN=12345"s, "\0-SMARTCARD-PIN=xxxxx"s},
      {"\0---password=ab"s, "\0---password=xx"s},
      {"\0-password="s, "\0-password="s},
      {"\0-password"s, "\0-password"s},
      {"\0-password-file=/tmp/pw"s, "\0-password-file=/tmp/pw"s},
      {"\0-passwordx=abc"s, "\0-passwordx=abc"s},
      {"\0-smartcard-pin-fd=3"s, "\0-smartcard-pin-fd=3"s},
      {"\0v"s, "\0v"s},
      {"-x=password=abc"s, "-x=password=abc"s},
  };
  // Each character of a secret turns into one x, so the length stays: the value "a b" with its
  // quotes is five characters and gives xxxxx. Names match in either case but only as a whole, so
  // -passwordx and -password-file keep their values.
  for (const Case& c : cases) {
    // Masking happens in place, so every case gets a writable copy with its own terminator, laid
    // out like an entry of argv.
    std::vector<char> memory(c.argument.begin(), c.argument.end());
    memory.push_back('\0');
    MaskSecretArgument(memory.data());
    // Compares by size, without the terminator, so that a leading zero byte counts too. The
    // failure message starts at the second character, because a zero byte in front would make it
    // empty.
    EXPECT_EQ(std::string(memory.data(), memory.size() - 1), c.masked) << c.argument.c_str() + 1;
    EXPECT_EQ(memory.back(), '\0');
  }
  // A null argument has to be accepted without a crash; there is no result to check.
  MaskSecretArgument(nullptr);
}

}  // namespace
