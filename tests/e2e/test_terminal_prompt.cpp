// The masked prompt in a real terminal (tmux), what other users can see of
// command-line secrets while the program waits there, the keys that stop a
// run at a prompt, and keys typed before the prompt appears.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CryptoStartedTest.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestCardModule.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "V2TestFiles.h"
#include "Terminal.h"

namespace {


std::string PromptLine(const TerminalSession& t) {
  std::string screen = t.Screen();
  size_t at = screen.rfind("Password: ");
  if (at == std::string::npos) return "";
  size_t end = screen.find('\n', at);
  std::string line = screen.substr(at, end == std::string::npos ? std::string::npos : end - at);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

bool WaitForPrompt(const TerminalSession& t, const std::string& expected) {
  for (int i = 0; i < 200; ++i) {
    if (PromptLine(t) == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// The kalshift process started by the pane's shell.
int ToolPid(const TerminalSession& t) {
  int shell = t.PanePid();
  for (int i = 0; i < 200; ++i) {
    std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    int pid = 0;
    if (children >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return 0;
}

class TerminalPrompt : public ::testing::Test {
 protected:
  void SetUp() override { file = dir.Write("new.enc", kV2Magic); }
  std::string Command(const std::string& switches) {
    return "cd " + ShellQuote(dir.path()) + " && " + ToolShellCommand() + " " + switches + " new.enc";
  }
  TempDir dir;
  std::string file;
};

TEST_F(TerminalPrompt, EchoesStarsAndEditsTheEntry) {
  KALSHIFT_SKIP_ON_WINDOWS("the console's raw keys cannot be typed into a Windows program under wine from a test; the key handling is tested on Linux");
  TerminalSession t(Command(""));
  ASSERT_TRUE(t.WaitFor("Password: "));
  t.SendKeys("abcd", true);
  EXPECT_TRUE(WaitForPrompt(t, "Password: ****"));
  t.SendKeys("BSpace");
  EXPECT_TRUE(WaitForPrompt(t, "Password: ***"));
  t.SendKeys("DC");  // Delete erases the last character too
  EXPECT_TRUE(WaitForPrompt(t, "Password: **"));
  t.SendKeys("F5");  // function keys do nothing
  t.SendKeys("Up");  // recalls the (always empty) history: the entry is cleared
  EXPECT_TRUE(WaitForPrompt(t, "Password:"));
  t.SendKeys("xy", true);
  EXPECT_TRUE(WaitForPrompt(t, "Password: **"));
  t.SendKeys("Down");
  EXPECT_TRUE(WaitForPrompt(t, "Password:"));
  t.SendKeys("z", true);
  EXPECT_TRUE(WaitForPrompt(t, "Password: *"));
  t.SendKeys("Enter");
  ASSERT_TRUE(t.WaitFor("EXIT=0"));
  EXPECT_NE(t.Screen().find("Skipping new.enc, already in the 2026102 format"), std::string::npos) << t.Screen();
}

TEST_F(TerminalPrompt, EnterOnAnEmptyEntryGoesOn) {
  KALSHIFT_SKIP_ON_WINDOWS("the console's raw keys cannot be typed into a Windows program under wine from a test; the key handling is tested on Linux");
  TerminalSession t(Command("--password"));
  ASSERT_TRUE(t.WaitFor("Password: "));
  t.SendKeys("Enter");
  ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  EXPECT_EQ(t.Screen().find("Invalid entry!"), std::string::npos);
}

TEST_F(TerminalPrompt, TheTerminalIsRestoredAfterThePrompt) {
  KALSHIFT_SKIP_ON_WINDOWS("the console's raw keys cannot be typed into a Windows program under wine from a test; the key handling is tested on Linux");
  TerminalSession t(Command("") + "; stty -a | tr ' ' '\\n' | grep -x -e echo -e icanon -e isig | tr '\\n' ','");
  ASSERT_TRUE(t.WaitFor("Password: "));
  t.SendKeys("pw", true);
  t.SendKeys("Enter");
  ASSERT_TRUE(t.WaitFor("EXIT=")) << t.Screen();
  EXPECT_NE(t.Screen().find("isig,icanon,echo,"), std::string::npos) << t.Screen();
}

TEST_F(TerminalPrompt, CommandLineSecretsAreMaskedWhileWaiting) {
  KALSHIFT_SKIP_ON_WINDOWS("the console's raw keys cannot be typed into a Windows program under wine from a test; the key handling is tested on Linux");
  TerminalSession t(Command("--rsa-key-passphrase=' Pass Phrase ' --SmartCard-PIN=123456 --Password"));
  ASSERT_TRUE(t.WaitFor("Password: "));
  int pid = ToolPid(t);
  ASSERT_GT(pid, 0);
  std::string cmdline = CommandLineOf(pid);
  // Each accepted switch has its leading '-' cleared and its value
  // overwritten, whatever the spelling of the switch name.
  EXPECT_NE(cmdline.find(std::string("\0-rsa-key-passphrase=xxxxxxxxxxxxx\0", 35)), std::string::npos)
      << cmdline;
  EXPECT_NE(cmdline.find(std::string("\0-SmartCard-PIN=xxxxxx\0", 23)), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("Phrase"), std::string::npos);
  EXPECT_EQ(cmdline.find("123456"), std::string::npos);
  t.SendKeys("Enter");
  EXPECT_TRUE(t.WaitFor("EXIT=0"));
}

// A run started at a prompt, with an old file that the right secret opens.
class PromptedRun : public CryptoStartedTest {
 protected:
  static constexpr char kSecret[] = "old file secret";
  static constexpr char kPassphrase[] = "key pass phrase";
  static constexpr char kPin[] = "1234";  // the test card's PIN

  void SetUp() override {
    V1WriteOptions options;
    options.users = {{.userName = "alice", .keyType = 1, .publicKeyPem = SharedTestRsaKey(0).publicPem},
                     {.userName = "carol", .keyType = 2, .publicKeyPem = SharedTestRsaKey(0).publicPem}};
    old = WriteOldFileIn(dir, "old.kal", "prompted data", options, kSecret);
    before = ReadWholeFile(old);
    dir.Write("alice.pem", EncryptTestPrivateKey(SharedTestRsaKey(0).privatePem, kPassphrase));
  }

  // The shell command of a run with `switches`, whose test card module
  // (when the switches use it) logs its calls in logDir.
  std::string Command(const std::string& switches) {
    std::string environment;
    for (const auto& [key, value] : TestCardEnvironment({}, logDir.path())) {
      environment += key + "=" + ShellQuote(value.value_or("")) + " ";
    }
    return "cd " + ShellQuote(dir.path()) + " && " + environment + ToolShellCommand() + " --new-iter=1000 " +
           switches + " old.kal";
  }

  std::vector<std::string> CardCalls() { return TestCardCalls(ReadTestCardLog(logDir.path() + "/card.log")); }

  TempDir dir;
  TempDir logDir;
  std::string old;
  std::string before;
};

// Control-C (or Control-\, the quit key) at a prompt ends the run with the
// status of the signal the key would send, after the whole secret was
// typed: nothing is converted, nothing is left beside the old file, no PIN
// reaches the card, and the terminal gets its settings back.
TEST_F(PromptedRun, StopKeyAtAPromptEndsTheRunAndUsesNothing) {
  KALSHIFT_SKIP_ON_WINDOWS("the console's raw keys cannot be typed into a Windows program under wine from a test; the key handling is tested on Linux");
  struct Case {
    const char* name;
    std::string switches;
    const char* prompt;
    std::string secret;
    const char* key;
    int status;
  };
  const std::string card = "--smartcard-cert --smartcard-username=carol --smartcard-provider=" +
                           ShellQuote(TestCardModulePath());
  for (const Case& c : std::vector<Case>{
           {"password, Control-C", "", "Password: ", kSecret, "C-c", 130},
           {"passphrase, Control-C", "--rsa-key=alice.pem --rsa-key-username=alice", "RSA key passphrase: ",
            kPassphrase, "C-c", 130},
           {"PIN, Control-C", card, "Smart card PIN: ", kPin, "C-c", 130},
           {"password, Control-\\", "", "Password: ", kSecret, "C-\\", 131},
           {"PIN, Control-\\", card, "Smart card PIN: ", kPin, "C-\\", 131},
       }) {
    SCOPED_TRACE(c.name);
    TerminalSession t(Command(c.switches) +
                      "; echo STATUS=$?; stty -a | tr ' ' '\\n' | grep -x -e echo -e icanon -e isig | tr '\\n' ','");
    ASSERT_TRUE(t.WaitFor(c.prompt)) << t.Screen();
    t.SendKeys(c.secret, true);
    t.SendKeys(c.key);
    ASSERT_TRUE(t.WaitFor("EXIT=", 60)) << t.Screen();
    const std::string screen = t.Screen();
    EXPECT_NE(screen.find("STATUS=" + std::to_string(c.status)), std::string::npos) << screen;
    EXPECT_NE(screen.find("isig,icanon,echo,"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Converted"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(c.secret), std::string::npos) << screen;
    EXPECT_EQ(ReadWholeFile(old), before);
    EXPECT_FALSE(HasTemporaryFiles(dir.path()));
    const std::vector<std::string> calls = CardCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "C_Login"), 0) << "a PIN was sent";
  }
}

// Control-Z at a prompt neither suspends the run nor becomes a character of
// the secret.
TEST_F(PromptedRun, SuspendKeyAtAPromptIsNoPartOfTheSecret) {
  KALSHIFT_SKIP_ON_WINDOWS("the console's raw keys cannot be typed into a Windows program under wine from a test; the key handling is tested on Linux");
  TerminalSession t(Command(""));
  ASSERT_TRUE(t.WaitFor("Password: ")) << t.Screen();
  const std::string secret = kSecret;
  t.SendKeys(secret.substr(0, 4), true);
  t.SendKeys("C-z");
  t.SendKeys(secret.substr(4), true);
  t.SendKeys("Enter");
  ASSERT_TRUE(t.WaitFor("EXIT=", 60)) << t.Screen();
  EXPECT_NE(t.Screen().find("Password: " + std::string(secret.size(), '*') + "\n"), std::string::npos) << t.Screen();
  EXPECT_NE(t.Screen().find("Converted old.kal (2023103 to 2026102)"), std::string::npos) << t.Screen();
  EXPECT_NE(t.Screen().find("EXIT=0"), std::string::npos) << t.Screen();
  DecodedV2 converted = DecodeV2(ReadWholeFile(old), kSecret);
  ASSERT_TRUE(converted.ok) << converted.failure;
  EXPECT_EQ(ToString(converted.data), "prompted data");
}

// A FIFO standing for standard output, filled so that the program's first
// write waits until the test reads.  The test holds the reading end.
class FullFifo {
 public:
  explicit FullFifo(const std::string& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader_, 0);
    EXPECT_GE(filler, 0);
    const std::string block(4096, '.');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    const std::string byte(1, '.');
    while (::write(filler, byte.data(), 1) == 1) {
    }
    ::close(filler);
  }
  ~FullFifo() {
    if (reader_ >= 0) ::close(reader_);
  }
  // Reads what is there until it ends with `text`; false when that does not
  // come.
  bool ReadUntil(const std::string& text) {
    std::string tail;
    for (int i = 0; i < 2400; ++i) {
      char buffer[4096];
      const ssize_t n = ::read(reader_, buffer, sizeof buffer);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        continue;
      }
      tail.append(buffer, static_cast<size_t>(n));
      if (tail.size() > text.size()) tail.erase(0, tail.size() - text.size());
      if (tail == text) return true;
    }
    return false;
  }

 private:
  int reader_ = -1;
};

// Keys that reach the terminal while the prompt still waits to be printed
// are not echoed and are the start of the secret: echo is off before the
// prompt appears, and nothing typed is thrown away.
TEST_F(PromptedRun, KeysTypedBeforeThePromptAppearsAreUnechoedAndKept) {
  KALSHIFT_SKIP_ON_WINDOWS("the console's raw keys cannot be typed into a Windows program under wine from a test; the key handling is tested on Linux");
  const std::string typedAhead = "TypedAhead";
  const std::string typedAfter = "AndAfter7";
  const std::string secret = typedAhead + typedAfter;
  V1WriteOptions options;
  WriteOldFileIn(dir, "ahead.kal", "typed ahead", options, secret);
  FullFifo out(dir / "out.fifo");
  TerminalSession t("cd " + ShellQuote(dir.path()) + " && " + ToolShellCommand() +
                    " --new-iter=1000 ahead.kal >out.fifo");
  // The program waits to print its prompt into the full FIFO: the keys typed
  // now are type-ahead.  Its terminal must be quiet by then.
  const int tty = ::open(t.PaneTty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(tty, 0) << t.PaneTty();
  bool echoOff = false;
  for (int i = 0; i < 1200 && !echoOff; ++i) {
    termios settings{};
    echoOff = ::tcgetattr(tty, &settings) == 0 && (settings.c_lflag & ECHO) == 0;
    if (!echoOff) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::close(tty);
  ASSERT_TRUE(echoOff) << "the terminal still echoes while the prompt waits to be printed\n" << t.Screen();
  t.SendKeys(typedAhead, true);
  ASSERT_TRUE(out.ReadUntil("Password: ")) << t.Screen();
  t.SendKeys(typedAfter, true);
  t.SendKeys("Enter");
  ASSERT_TRUE(t.WaitFor("EXIT=", 60)) << t.Screen();
  const std::string screen = t.Screen();
  EXPECT_NE(screen.find("Converted ahead.kal (2023103 to 2026102)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
  EXPECT_NE(screen.find(std::string(secret.size(), '*')), std::string::npos) << screen;
  EXPECT_EQ(screen.find(typedAhead), std::string::npos) << screen;
  EXPECT_EQ(screen.find(typedAfter), std::string::npos) << screen;
  DecodedV2 converted = DecodeV2(ReadWholeFile(dir / "ahead.kal"), secret);
  ASSERT_TRUE(converted.ok) << converted.failure;
  EXPECT_EQ(ToString(converted.data), "typed ahead");
}

}  // namespace
