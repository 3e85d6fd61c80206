// Secret input: first-line readers for files and descriptors, descriptor
// parsing, the command-line warning and masking, and the prompt's key loop.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilledPipe.h"
#include "TempDir.h"
#include "TestCommon.h"
#include "platform/Console.h"
#include "tool/ProgramInfo.h"
#include "tool/SecretInput.h"

using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------
// First line of a file or descriptor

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

// ---------------------------------------------------------------------------
// Descriptors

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

// ---------------------------------------------------------------------------
// Files and the switch front end

TEST(SecretFromFile, MissingFileAndDirectoryCannotBeOpened) {
  TempDir dir;
  for (const std::string& path : {dir.path() + "/missing.txt", dir.path()}) {
    UString out;
    UString error;
    EXPECT_EQ(ReadSecretFromFile(path.c_str(), out, error), 1);
    EXPECT_EQ(StdString(error), "Cannot open secret file " + path);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing.txt"));
}

TEST(SecretFromFile, OpenForReadingNamesTheKind) {
  UString error;
  EXPECT_EQ(OpenForReading("/nonexistent-dir/key.bin", error, "key file"), -1);
  EXPECT_EQ(StdString(error), "Cannot open key file /nonexistent-dir/key.bin");
}

TEST(SecretSwitch, PrintsTheErrorLine) {
  TempDir dir;
  std::string missing = dir.path() + "/nope";
  struct Case {
    const char* name;
    std::string value;
    std::string printed;
  } cases[] = {
      {"password-fd", "3a", "ERROR: Invalid file descriptor 3a\n"},
      {"smartcard-pin-fd", "1234567", "ERROR: Invalid file descriptor 1234567\n"},
      {"password-file", missing, "ERROR: Cannot open secret file " + missing + "\n"},
      {"rsa-key-passphrase-file", dir.Write("empty", "\n"), "ERROR: " + dir.path() + "/empty is empty\n"},
  };
  for (const Case& c : cases) {
    UString out;
    ::testing::internal::CaptureStderr();
    int r = ReadSecretSwitch(c.name, c.value.c_str(), out);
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
  EXPECT_EQ(ReadSecretSwitch("password-fd", std::to_string(pipe.readFd).c_str(), password), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(StdString(pin), "4711");
  EXPECT_EQ(StdString(password), "pw");
}

// ---------------------------------------------------------------------------
// Secrets on the command line

TEST(CommandLineSecret, WarningText) {
  ::testing::internal::CaptureStderr();
  WarnSecretOnCommandLine("--password", "--password-file or --password-fd");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: --password=value puts the secret on the command line, where other users can read "
            "it. Use --password-file or --password-fd instead.\n");
}

TEST(CommandLineSecret, MaskTable) {
  struct Case {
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
  for (const Case& c : cases) {
    std::vector<char> memory(c.argument.begin(), c.argument.end());
    memory.push_back('\0');
    MaskSecretArgument(memory.data());
    EXPECT_EQ(std::string(memory.data(), memory.size() - 1), c.masked) << c.argument.c_str() + 1;
    EXPECT_EQ(memory.back(), '\0');
  }
  MaskSecretArgument(nullptr);
}

// ---------------------------------------------------------------------------
// The prompt's key loop

class ScriptedConsole : public ConsoleLineIo {
 public:
  explicit ScriptedConsole(std::vector<int> keys) : keys_(std::move(keys)) {}
  int ReadKey() override { return next_ < keys_.size() ? keys_[next_++] : -1; }
  void Echo(char c) override { echo.push_back(c); }
  std::string echo;

 private:
  std::vector<int> keys_;
  size_t next_ = 0;
};

std::vector<int> Typed(const std::string& text) { return std::vector<int>(text.begin(), text.end()); }

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr int kEnter = 13;
const std::string kErase = "\b \b";

struct LineCase {
  const char* name;
  std::vector<int> keys;
  bool mask;
  int result;
  std::string text;
  std::string echo;
};

std::vector<LineCase> LineCases() {
  return {
      {"MaskedEcho", Typed("abcd") + std::vector<int>{kEnter}, true, 1, "abcd", "****"},
      {"PlainEcho", Typed("abcd") + std::vector<int>{kEnter}, false, 1, "abcd", "abcd"},
      {"LineFeedEnds", Typed("ab") + std::vector<int>{10, 'c'}, true, 1, "ab", "**"},
      {"ControlCAccepts", Typed("ab") + std::vector<int>{3, 'c'}, true, 1, "ab", "**"},
      {"EnterOnEmptyEntry", {kEnter}, true, 1, "", ""},
      {"Backspace", Typed("abcd") + std::vector<int>{8, kEnter}, true, 1, "abc", "****" + kErase},
      {"ControlD", Typed("abc") + std::vector<int>{4, kEnter}, true, 1, "ab", "***" + kErase},
      {"LeftErases", Typed("abc") + std::vector<int>{224, 75, kEnter}, true, 1, "ab", "***" + kErase},
      {"DeleteErases", Typed("abc") + std::vector<int>{224, 83, kEnter}, true, 1, "ab", "***" + kErase},
      {"BackspaceOnEmptyIsSilent", std::vector<int>{8, 224, 75, 4, 'a', kEnter}, true, 1, "a", "*"},
      {"RightEchoesBlank", Typed("ab") + std::vector<int>{224, 77, 'c', kEnter}, true, 1, "abc", "** *"},
      {"UpClearsEntry", Typed("ab") + std::vector<int>{224, 72, 'c', kEnter}, true, 1, "c", "**" + kErase + kErase + "*"},
      {"DownClearsEntry", Typed("ab") + std::vector<int>{224, 80, kEnter}, true, 1, "", "**" + kErase + kErase},
      {"OtherExtendedCodeIgnored", Typed("a") + std::vector<int>{224, 71, kEnter}, true, 1, "a", "*"},
      {"FunctionKeyIgnored", std::vector<int>{0, 59, 'a', 0, 8, kEnter}, true, 1, "a", "*"},
      {"LiteralByteAbove255KeepsLowByte", std::vector<int>{0x1E0, 'b', kEnter}, true, 1, "\xe0" "b", "**"},
      {"FailureWithNothingTyped", {}, true, 0, "", ""},
      {"FailureAfterErasingAll", std::vector<int>{'a', 8}, true, 0, "", "*" + kErase},
      {"FailureAfterTextAccepts", Typed("ab"), true, 1, "ab", "**"},
      {"FailureAfterExtendedPrefix", Typed("ab") + std::vector<int>{224}, true, -1, "ab", "**"},
      {"FailureAfterIgnoredPrefix", std::vector<int>{0}, true, -1, "", ""},
  };
}

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class KeyLoop : public ::testing::TestWithParam<LineCase> {};

TEST_P(KeyLoop, EditsAndEchoes) {
  const LineCase& c = GetParam();
  ScriptedConsole console(c.keys);
  ConsoleHistory history;
  char buffer[1024] = {};
  EXPECT_EQ(ReadConsoleLine(console, history, buffer, c.mask, sizeof buffer), c.result);
  EXPECT_EQ(std::string(buffer), c.text);
  EXPECT_EQ(console.echo, c.echo);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyLoop, ::testing::ValuesIn(LineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyLoopLimit, KeysBeyond1023CharactersAreDroppedWithoutEcho) {
  ScriptedConsole console(Typed(std::string(1100, 'k')) + std::vector<int>{8, 'z', 'y', kEnter});
  ConsoleHistory history;
  char buffer[1024];
  std::memset(buffer, 0x55, sizeof buffer);
  buffer[0] = '\0';
  ASSERT_EQ(ReadConsoleLine(console, history, buffer, true, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), std::string(1022, 'k') + "z");
  EXPECT_EQ(console.echo, std::string(1023, '*') + kErase + "*");
}

TEST(KeyLoopLimit, StartsFromTextAlreadyInTheBuffer) {
  ScriptedConsole console(std::vector<int>{8, 'q', 'r', kEnter});
  ConsoleHistory history;
  char buffer[4] = {'a', 'b', 'c', 'd'};  // the last byte becomes the terminator
  ASSERT_EQ(ReadConsoleLine(console, history, buffer, false, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), "abq");
  EXPECT_EQ(console.echo, kErase + "q");
}

TEST(KeyLoopHistory, UpWalksDownFromNewestAndDownWalksUpFromOldest) {
  ConsoleHistory history;
  history.entries[0] = "one";
  history.entries[1] = "two";
  auto run = [&history](std::vector<int> keys) {
    ScriptedConsole console(keys + std::vector<int>{kEnter});
    char buffer[64] = {};
    ReadConsoleLine(console, history, buffer, false, sizeof buffer);
    return std::string(buffer);
  };
  EXPECT_EQ(run({224, 72}), "two");
  EXPECT_EQ(history.previous, 0);
  EXPECT_EQ(run({224, 72}), "one");
  EXPECT_EQ(history.previous, -1);
  EXPECT_EQ(run({224, 72}), "two");
  EXPECT_EQ(run({224, 80}), "one");
  EXPECT_EQ(run({224, 80}), "two");
  EXPECT_EQ(history.next, 0);  // slot 2 is empty: back to the start
  EXPECT_EQ(run({224, 80}), "one");
}

TEST(KeyLoopHistory, EntryTooLongForTheBufferIsNotRecalled) {
  ConsoleHistory history;
  history.entries[0] = "four";
  ScriptedConsole console(std::vector<int>{'a', 224, 72, kEnter});
  char buffer[4] = {};
  ASSERT_EQ(ReadConsoleLine(console, history, buffer, true, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), "");
  EXPECT_EQ(console.echo, "*" + kErase);
}

TEST(Prompt, ClearReplacesAndOtherwiseAppends) {
  ConsoleHistory history;
  UString out("old");
  ScriptedConsole first(Typed("new") + std::vector<int>{kEnter});
  EXPECT_EQ(PromptSecret(first, history, out, true, true), 1);
  EXPECT_EQ(StdString(out), "new");
  ScriptedConsole second(Typed("er") + std::vector<int>{kEnter});
  EXPECT_EQ(PromptSecret(second, history, out, true, false), 1);
  EXPECT_EQ(StdString(out), "newer");
}

TEST(Prompt, ResultOfTheKeyLoopIsPassedOn) {
  ConsoleHistory history;
  UString out("old");
  ScriptedConsole nothing({});
  EXPECT_EQ(PromptSecret(nothing, history, out, true, true), 0);
  EXPECT_EQ(StdString(out), "");
  ScriptedConsole prefixOnly(Typed("ab") + std::vector<int>{0});
  EXPECT_EQ(PromptSecret(prefixOnly, history, out, true, true), -1);
  EXPECT_EQ(StdString(out), "ab");
}

}  // namespace
