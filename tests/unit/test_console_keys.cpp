// The console key reader: translation of terminal input into key codes, raw
// mode on a terminal and its restoration, and the behaviour without one.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilledPipe.h"
#include "platform/Console.h"
#include "tool/ProgramInfo.h"
#include "tool/SecretInput.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;
using namespace kalshift::tool;

using namespace std::string_literals;

namespace {

// Every key code the reader delivers for input, read until it fails.
std::vector<int> KeysFor(const std::string& input) {
  FilledPipe pipe(input);
  std::vector<int> keys;
  ConsoleKeyReader reader;
  EXPECT_TRUE(reader.Attach(pipe.readFd));
  // Zero is a valid code, the first of the pair for an ignored key, so only a negative value ends
  // the loop.
  for (int key = reader.ReadKey(); key >= 0; key = reader.ReadKey()) keys.push_back(key);
  EXPECT_EQ(reader.ReadKey(), -1);  // stays failed
  return keys;
}

struct KeyCase {
  const char* name;
  std::string input;
  std::vector<int> keys;
};

// Arrows and Delete arrive as 224 followed by a second code, whether the terminal sends the CSI or
// the SS3 form. Any other escape sequence is read to its end and becomes 0 followed by its last
// byte: ESC [ 1 ; 5 A gives 0, 'A'. A data byte E0 equals 224, so it is delivered as 0x1E0 and
// cannot be taken for the start of a pair.
std::vector<KeyCase> KeyCases() {
  return {
      {"PlainBytes", "aZ9 ", {'a', 'Z', '9', ' '}},
      {"CarriageReturn", "\r", {13}},
      {"LineFeed", "\n", {10}},
      {"ControlC", "\x03", {3}},
      {"DelIsBackspace", "\x7f", {8}},
      {"ControlH", "\x08", {8}},
      {"CsiUp", "\x1b[A", {224, 72}},
      {"CsiDown", "\x1b[B", {224, 80}},
      {"CsiRight", "\x1b[C", {224, 77}},
      {"CsiLeft", "\x1b[D", {224, 75}},
      {"CsiDelete", "\x1b[3~", {224, 83}},
      {"Ss3Up", "\x1bOA", {224, 72}},
      {"Ss3Down", "\x1bOB", {224, 80}},
      {"Ss3Right", "\x1bOC", {224, 77}},
      {"Ss3Left", "\x1bOD", {224, 75}},
      {"PageUpIgnored", "\x1b[5~", {0, '~'}},
      {"InsertIgnored", "\x1b[2~", {0, '~'}},
      {"ControlUpIgnored", "\x1b[1;5A", {0, 'A'}},
      {"HomeIgnored", "\x1b[H", {0, 'H'}},
      {"F1Ignored", "\x1bOP", {0, 'P'}},
      {"F5Ignored", "\x1b[15~", {0, '~'}},
      {"LongSequenceConsumedWhole", "\x1b[1;2;3;4;5;6;7;8;9q", {0, 'q'}},
      {"AltKeyIgnored", "\x1bx", {0, 'x'}},
      {"LoneEscapeIgnored", "\x1b", {0, 27}},
      {"CutSequenceIgnored", "\x1b[", {0, '['}},
      {"NulByteIgnored", "\x00"s, {0, 3}},
      {"ByteE0IsData", "\xe0\xa4\x85", {0x1E0, 0xa4, 0x85}},
      {"Utf8Kept", "\xc3\xa9", {0xc3, 0xa9}},
      {"Mixed", "ab\x1b[Dc\x1b[5~\x7f\r", {'a', 'b', 224, 75, 'c', 0, '~', 8, 13}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyCase. Failures then show the case name instead of raw control bytes.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class KeyTranslation : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTranslation, FromPipe) { EXPECT_EQ(KeysFor(GetParam().input), GetParam().keys); }

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, KeyTranslation, ::testing::ValuesIn(KeyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleReader, WithoutInputDeliversNothing) {
  ConsoleKeyReader reader;
  EXPECT_EQ(reader.ReadKey(), -1);
  // A refused descriptor leaves the reader as it was before: reading still fails at once instead
  // of blocking.
  EXPECT_FALSE(reader.Attach(-1));
  EXPECT_EQ(reader.ReadKey(), -1);
}

// A pseudo-terminal: the reader gets the terminal side, the test types on
// the other side.
class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY, here and for the terminal side, keeps the pair from becoming the controlling
    // terminal of the test process.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    // Access has to be granted and the pair unlocked before the terminal side can be opened by
    // name.
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    const char* name = ::ptsname(master_);
    ASSERT_NE(name, nullptr);
    terminal_ = ::open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal_, 0);
  }
  // GoogleTest calls this even when an assertion in SetUp failed, so either descriptor may still
  // be -1.
  void TearDown() override {
    if (terminal_ >= 0) ::close(terminal_);
    if (master_ >= 0) ::close(master_);
  }
  // Bytes written to the master side go through the terminal's line discipline as if typed, so the
  // settings in force at this moment decide what the reader gets.
  void Type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  termios Settings() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(terminal_, &t), 0);
    return t;
  }

  int master_ = -1;
  int terminal_ = -1;
};

TEST_F(PseudoTerminal, RawWhileAttachedAndRestoredAfterwards) {
  termios before = Settings();
  // Echo and line mode must be on at the start, or the checks for their absence below would prove
  // nothing.
  ASSERT_TRUE(before.c_lflag & ECHO);
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    // The inner block ends the reader's life before the settings are read again, so it is the
    // destructor that has to restore them.
    ConsoleKeyReader reader;
    ASSERT_TRUE(reader.Attach(terminal_));
    termios raw = Settings();
    EXPECT_FALSE(raw.c_lflag & ECHO);
    EXPECT_FALSE(raw.c_lflag & ICANON);
    // With ISIG off, Control-C comes through as byte 3 instead of raising SIGINT; with ICRNL off,
    // Return stays 13 instead of turning into 10.
    EXPECT_FALSE(raw.c_lflag & ISIG);
    EXPECT_FALSE(raw.c_iflag & ICRNL);
    EXPECT_FALSE(raw.c_iflag & IXON);
    // Output processing stays as it was, so text printed while the reader is attached still gets
    // its usual line ends.
    EXPECT_EQ(raw.c_oflag, before.c_oflag);

    // Keys arrive one by one, without a line end, and Control-C is a key.
    Type("x\x1b[A\x03\r\x7f");
    EXPECT_EQ(reader.ReadKey(), 'x');
    // The three bytes of the up arrow come back as two codes from two calls, 224 and then 72.
    EXPECT_EQ(reader.ReadKey(), 224);
    EXPECT_EQ(reader.ReadKey(), 72);
    EXPECT_EQ(reader.ReadKey(), 3);
    EXPECT_EQ(reader.ReadKey(), 13);
    EXPECT_EQ(reader.ReadKey(), 8);
  }
  termios after = Settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  // The minimum count and the timeout for raw reads live in the control characters, not in the
  // flag words, so they need checks of their own.
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

TEST_F(PseudoTerminal, CloseRestoresAndLeavesTheDescriptorOpen) {
  termios before = Settings();
  ConsoleKeyReader reader;
  ASSERT_TRUE(reader.Attach(terminal_));
  reader.Close();
  EXPECT_EQ(Settings().c_lflag, before.c_lflag);
  // F_GETFD fails on a closed descriptor, so this shows that Close gave up the terminal without
  // closing what the caller owns.
  EXPECT_NE(::fcntl(terminal_, F_GETFD), -1);
  EXPECT_EQ(reader.ReadKey(), -1);
}

// The prompt's key loop reading a real terminal through the reader.
class TerminalKeys final : public ConsoleLineIo {
 public:
  // Keeps only a reference, so the reader must outlive this object.
  explicit TerminalKeys(ConsoleKeyReader& reader) : reader_(reader) {}
  int ReadKey() override { return reader_.ReadKey(); }
  // Collects what the prompt would show, so that the test can count the stars.
  void Echo(char c) override { echo.push_back(c); }
  std::string echo;

 private:
  ConsoleKeyReader& reader_;
};

// Control-C and Control-\ reach the prompt as keys, not as signals, and
// stop it with the entry forgotten; Control-Z is no character of it.
TEST_F(PseudoTerminal, StopKeysEndThePromptAndSuspendIsNoCharacter) {
  struct Case {
    const char* name;
    std::string typed;
    int result;
    std::string entry;
  };
  // The literals are split after the control code because a hex escape takes in every hex digit
  // that follows: "\x03cd" would be read as one oversized character.
  for (const Case& c : std::vector<Case>{{"ControlC", "ab\x03" "cd\r", kPromptInterrupted, ""},
                                          {"ControlBackslash", "ab\x1c" "cd\r", kPromptQuit, ""},
                                          {"ControlZ", "ab\x1a" "cd\r", 1, "abcd"}}) {
    SCOPED_TRACE(c.name);
    ConsoleKeyReader reader;
    // Attaching has to come before typing. With the terminal still in its normal mode, the line
    // discipline would turn the stop keys into signals as they arrive, and the reader would never
    // see them.
    ASSERT_TRUE(reader.Attach(terminal_));
    Type(c.typed);
    TerminalKeys keys(reader);
    ConsoleHistory history;
    // Starts with old text, so an empty result after a stop shows that the prompt cleared the
    // value and did not merely leave it alone.
    UString out("old");
    EXPECT_EQ(PromptSecret(keys, history, out, true, true), c.result);
    EXPECT_EQ(std::string(out.Text()), c.entry);
    // A stopped prompt has echoed the two characters typed before the stop key. In the Control-Z
    // case the entry is "abcd", so four stars are expected and none for Control-Z itself.
    EXPECT_EQ(keys.echo, std::string(c.entry.empty() ? 2 : c.entry.size(), '*'));
    ::tcflush(terminal_, TCIFLUSH);  // what was typed after a stop
  }
}

// In a new session the process has no controlling terminal: the reader
// cannot open one and the prompt fails at once with nothing typed.
TEST(NoTerminal, PromptFailsAtOnce) {
  // The session change cannot be undone, so it happens in a child. setsid also fails for a process
  // group leader, which a freshly forked child is not.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each step has its own exit code from 10 to 14, which names the failed step in the parent.
    // _exit leaves without running the exit handlers and buffer flushes inherited from the test
    // program.
    if (::setsid() < 0) ::_exit(10);
    ConsoleKeyReader reader;
    if (reader.Open()) ::_exit(11);
    if (reader.ReadKey() != -1) ::_exit(12);
    UString out("old");
    ConsoleHistory history;
    // Called without a console object, the prompt has to return 0 and also empty the old text.
    if (PromptSecret(nullptr, history, out, true, true) != 0) ::_exit(13);
    if (out.Length() != 0) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
